/*
 * Serves API definitions from two separate sources: GET answers from the APIs the node has loaded,
 * while POST, PUT and DELETE change files under AppPath. Writing or deleting a file starts no
 * reload; ResetHandler asks this node for one and GroupResetHandler announces one to the cluster.
 * ApiHandler picks the operation by method and by whether the path holds an id. Writes and deletes
 * share one mutex, so a check for a file and the change that follows it are not interleaved with
 * another.
 */
#include "gatewaylib/controlapi/api_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "gatewaylib/apidef/definition_limits.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

namespace fs = std::filesystem;

// Writes and deletes of definition files, one at a time.
std::mutex& FilesMutex() {
  static std::mutex mu;
  return mu;
}

// An id names a file of the apps folder: one with a control character (a NUL would end the
// name early) or a path separator could name another file.
bool NamesOneFile(std::string_view api_id) {
  // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative
  // and count as a control character.
  for (const unsigned char c : api_id) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  // An empty id passes too and names ".json", so callers that need an id test for that themselves.
  // An id of ".." is harmless to the path, as the suffix makes it the plain name "...json".
  return true;
}

// With AppPath "/apps", the id "a1" gives "/apps/a1.json". The path is worked out from the text
// alone, without looking at the disk, and stays in the folder only for an id that NamesOneFile
// accepts.
fs::path DefinitionFile(const std::string& api_id) {
  return (fs::path(config::Global()->AppPath) / (api_id + ".json")).lexically_normal();
}

// Writes the text to a temporary file beside `target` and renames it into place, so that the
// file always holds a whole definition and a failed write leaves the old one.
Status WriteWhole(const fs::path& target, const std::string& text) {
  // The temporary file must be in the target's own folder, because a rename replaces a file in one
  // step only within one file system.
  std::string temp = (target.parent_path() / ".orv-definition-XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(std::string("cannot create a file: ") + std::strerror(errno));
  // mkstemp creates the file with mode 0600. The mode is widened before the rename, so the file
  // never appears under its final name unreadable to other accounts.
  bool written = ::fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (written && done < text.size()) {
    // write may take less than it is given: if it takes 4096 of 5000 bytes, the next pass sends
    // the remaining 904 from offset 4096.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      written = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // The content is flushed before the rename; otherwise a crash could leave the final name on a
  // file whose data never reached the disk.
  written = written && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released after a failed write as
  // well. Its own failure also counts, since a write error can surface there.
  written = (::close(fd) == 0) && written;
  std::error_code ec;
  if (written) fs::rename(temp, target, ec);
  if (!written || ec) {
    fs::remove(temp, ec);
    return Fail("write error");
  }
  return Ok();
}

// Builds the array by hand. A length above 1 means an entry already follows the bracket, so a
// comma is due; with nothing loaded the result is "[]". The set is fetched once, so one listing
// describes one set of loaded APIs.
Answer HandleGetAPIList(const NodeServices& services) {
  auto world = services.apis();
  std::string out = "[";
  for (const auto& loaded : world->apis) {
    if (out.size() > 1) out += ",";
    out += record::ToJson(*loaded.definition);
  }
  out += "]";
  return Answer{200, out};
}

Answer HandleGetAPI(const NodeServices& services, const std::string& api_id) {
  auto api = services.ApiSpec(api_id);
  if (!api) {
    ApiLog().WithField("apiID", api_id).Error("API doesn't exist.");
    return ErrorAnswer(404, "API not found");
  }
  return Reply(200, *api);
}

}  // namespace

// Serves both POST and PUT. An empty api_id means that the path named none and the body's id picks
// the file; otherwise the two must match. Each check comes before the file is touched, so a
// refusal leaves the stored definition as it was. A POST for an existing id replaces its file and
// still answers "added".
Answer HandleAddOrUpdateApi(const std::string& api_id, platform::http::Request& request) {
  if (config::Global()->UseDBAppConfigs) {
    log::Get().Error("Rejected new API Definition due to UseDBAppConfigs = true");
    return ErrorAnswer(500, "Due to enabled use_db_app_configs, please use the Dashboard API");
  }
  // Bounded before it is decoded: a definition's lists are walked per request once loaded.
  if (auto within = apidef::CheckDefinitionLimits(request.body); !within) {
    log::Get().Error("Couldn't decode new API Definition object: " + within.error().message);
    return ErrorAnswer(400, within.error().message);
  }
  apidef::APIDefinition definition;
  if (auto decoded = record::FromJson(request.body, definition); !decoded) {
    log::Get().Error("Couldn't decode new API Definition object: " + decoded.error().message);
    return ErrorAnswer(400, "Request malformed");
  }
  if (!api_id.empty() && api_id != definition.APIID) {
    log::Get().Error("PUT operation on different APIIDs");
    return ErrorAnswer(400,
                       "Request APIID does not match that in Definition! For Updtae operations "
                       "these must match.");
  }
  if (!NamesOneFile(definition.APIID)) {
    log::Get().Error("Rejected API Definition: its id names a path");
    return ErrorAnswer(400, "Request malformed");
  }
  // The file gets the decoded record printed again, not the request's own text. This is done
  // before taking the lock, to keep the locked part short.
  std::string text = record::ToIndentedJson(definition, "  ");
  fs::path file = DefinitionFile(definition.APIID);
  {
    std::lock_guard lock(FilesMutex());
    std::error_code ec;
    // Decides only whether to log the warning: the old file stays in place until the rename in
    // WriteWhole replaces it.
    if (fs::exists(file, ec)) {
      log::Get().Warning("API Definition with this ID already exists, deleting file...");
    }
    if (auto written = WriteWhole(file, text); !written) {
      log::Get().Error("Failed to create file! - " + written.error().message);
      return ErrorAnswer(500, "File object creation failed, write error");
    }
  }
  return Reply(200, ApiModifyKeySuccess{.Key = definition.APIID,
                                        .Status = "ok",
                                        .Action = request.method == "POST" ? "added" : "modified"});
}

Answer HandleDeleteAPI(const std::string& api_id) {
  fs::path file = DefinitionFile(api_id);
  // Covers the lookup and the removal together, so of two deletes of one id the second finds no
  // file and answers "Delete failed".
  std::lock_guard lock(FilesMutex());
  std::error_code ec;
  // The id is tested first, so a path built from an id with a separator is never looked up on
  // disk.
  if (!NamesOneFile(api_id) || !fs::exists(file, ec)) {
    log::Get().Warning("File does not exist! " + file.string());
    return ErrorAnswer(500, "Delete failed");
  }
  fs::remove(file, ec);
  return Reply(200, ApiModifyKeySuccess{.Key = api_id, .Status = "ok", .Action = "deleted"});
}

void ApiHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response) {
  std::string api_id(request.Param("apiID"));
  Answer answer;
  // Applies to each method, reads included. An empty id gets through and is sorted out below: GET
  // lists, POST takes the id from the body, PUT and DELETE refuse.
  if (!NamesOneFile(api_id)) {
    log::Get().Error("Rejected API id: it names no single definition file");
    answer = ErrorAnswer(400, "Request malformed");
  } else if (request.method == "GET") {
    log::Get().Debug(api_id.empty() ? "Requesting API list" : "Requesting API definition for");
    answer = api_id.empty() ? HandleGetAPIList(services) : HandleGetAPI(services, api_id);
  } else if (request.method == "POST") {
    log::Get().Debug("Creating new definition file");
    answer = HandleAddOrUpdateApi(api_id, request);
  } else if (request.method == "PUT") {
    if (api_id.empty()) {
      answer = ErrorAnswer(400, "Must specify an apiID to update");
    } else {
      log::Get().Debug("Updating existing API: " + api_id);
      answer = HandleAddOrUpdateApi(api_id, request);
    }
  } else if (request.method == "DELETE") {
    if (api_id.empty()) {
      answer = ErrorAnswer(400, "Must specify an apiID to delete");
    } else {
      log::Get().Debug("Deleting API definition for: " + api_id);
      answer = HandleDeleteAPI(api_id);
    }
  } else {
    return MethodNotAllowedHandler(response);
  }
  DoJSONWrite(response, answer);
}

void ResetHandler(const NodeServices& services, platform::http::Request& request,
                  platform::http::Response& response) {
  bool block = request.Query("block") == "true";
  ApiLog().Info("Reload URL Structure - Scheduled");
  if (block) {
    services.reload_and_wait();
  } else {
    services.queue_reload();
  }
  DoJSONWrite(response, OkAnswer(""));
}

void GroupResetHandler(const NodeServices& /*services*/, platform::http::Request& /*request*/,
                       platform::http::Response& response) {
  ApiLog().WithField("status", "ok").Info("Group reload accepted.");
  // Without a notifier nothing is published, and the answer is the same.
  if (auto notifier = notify::MainNotifier()) {
    notifier->Notify(notify::Notification{.Command = std::string(notify::kGroupReload)});
  }
  log::Get().Info("Reloaded URL Structure - Success");
  DoJSONWrite(response, OkAnswer(""));
}

}  // namespace orv::gatewaylib::controlapi
