/*
 * Turns JSON from a folder or from the node API into decoded definitions, dropping each one that
 * does not decode so that the rest can still load. Both paths end in the same decoding helper,
 * which logs the failure and returns null. The folder path reports problems only through the log,
 * while the HTTP path returns an error when the whole call fails. The HTTP path also reads and
 * replaces the process-wide service nonce, and filters definitions by the global configuration's
 * tags on a segmented node.
 */
#include "gatewaylib/loader/definition_source.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::loader {
namespace {

log::Entry SourceLog() { return log::Get().Base(); }

// The definition of one JSON value, or nothing when any part of it fails to decode.
std::shared_ptr<apidef::APIDefinition> Decode(const record::Json& value, const std::string& from) {
  // Decoding fills a fresh object, so a failure halfway drops the partly filled definition instead
  // of handing it on.
  auto definition = std::make_shared<apidef::APIDefinition>();
  if (auto decoded = record::FromJsonValue(value, *definition); !decoded) {
    SourceLog()
        .WithField("source", from)
        .Error("Couldn't unmarshal api configuration, API not loaded: " + decoded.error().message);
    return nullptr;
  }
  return definition;
}

}  // namespace

Definitions FromDir(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code overload, a folder that cannot be opened yields no entries, so the result
  // is an empty list rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified; sorting makes the order of the definitions
  // repeatable between loads.
  std::sort(files.begin(), files.end());
  Definitions definitions;
  for (const auto& path : files) {
    SourceLog().Info("Loading API definitions from " + path.string());
    std::ifstream in(path);
    if (!in) {
      SourceLog().Error("Couldn't open api configuration file: " + path.string());
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = record::ParseJsonOrDiscarded(text.str());
    // Valid JSON is not enough: "[]" parses, but is refused here because a definition has to be an
    // object.
    if (parsed.is_discarded() || !parsed.is_object()) {
      SourceLog().Error("Couldn't unmarshal api configuration, API not loaded: " + path.string() +
                        " is not a JSON object");
      continue;
    }
    if (auto definition = Decode(parsed, path.string())) definitions.push_back(definition);
  }
  return definitions;
}

Result<Definitions> DashboardSource::Fetch(const std::string& endpoint, const std::string& secret) {
  SourceLog().Debug("Calling: " + endpoint);
  platform::curl::HttpRequest request;
  request.url = endpoint;
  // Held until return, so that reading the nonce, sending it and storing its successor form one
  // step with respect to the other calls sharing the chain.
  auto chain = config::HoldNonceChain();
  request.headers = {{"Authorization", secret},
                     {"X-Orv-Nodeid", config::NodeID()},
                     {"X-Orv-Nonce", config::ServiceNonce()}};
  auto response = platform::curl::Perform(request);
  // A transport failure goes back as it is: no new registration is asked for and the stored nonce
  // stays.
  if (!response) return std::unexpected(response.error());
  if (response->status == 403) {
    config::ReLogin();
    return Fail("login failure, Response was: " + response->body, ErrorKind::kPermissionDenied);
  }
  if (response->status != 200) {
    config::ReLogin();
    return Fail("dashboard API error, response was: " + response->body, ErrorKind::kRemote);
  }
  auto reply = record::ParseJsonOrDiscarded(response->body);
  // Compares keys in lower case, so "Message" and "message" both match; `key` itself must be
  // passed in lower case. The pointer returned points into `reply`.
  auto find = [&reply](std::string_view key) -> const record::Json* {
    if (!reply.is_object()) return nullptr;
    for (auto it = reply.begin(); it != reply.end(); ++it) {
      if (record::ToLowerAscii(it.key()) == key) return &it.value();
    }
    return nullptr;
  };
  const record::Json* message = find("message");
  const record::Json* nonce = find("nonce");
  // A missing nonce is accepted, but one of another type, null included, fails the whole reply
  // before anything is stored.
  if (reply.is_discarded() || !message || !message->is_array() || (nonce && !nonce->is_string())) {
    return Fail("failed to decode body: not a definitions reply body was: " + response->body,
                ErrorKind::kInvalidArgument);
  }
  auto conf = config::Global();
  const auto& tags = conf->DBAppConfOptions.Tags;
  Definitions definitions;
  for (const auto& item : *message) {
    if (!item.is_object() || !item.contains("api_definition")) continue;
    auto definition = Decode(item["api_definition"], endpoint);
    if (!definition) continue;
    if (conf->DBAppConfOptions.NodeIsSegmented) {
      // One shared tag is enough: with node tags {"eu"}, a definition tagged {"us","eu"} stays and
      // {"us"} is skipped. A definition without tags is skipped too, since none_of is true for an
      // empty range.
      if (std::none_of(definition->Tags.begin(), definition->Tags.end(), [&](const auto& tag) {
            return std::find(tags.begin(), tags.end(), tag) != tags.end();
          })) {
        continue;
      }
      // A segmented node keeps one definition per API id: the later one, in the place of the
      // first.
      auto same = std::find_if(definitions.begin(), definitions.end(), [&](const auto& kept) {
        // For ids A, B, A the result is the second A followed by B. Without segmentation
        // duplicates are all passed on.
        return kept->APIID == definition->APIID;
      });
      if (same != definitions.end()) {
        *same = definition;
        continue;
      }
    }
    definitions.push_back(definition);
  }
  // Reached only once the reply has been accepted; a reply without a nonce clears the stored one.
  config::SetServiceNonce(nonce ? nonce->get<std::string>() : "");
  SourceLog().Debug("Loading APIS Finished: Nonce Set: " + config::ServiceNonce());
  return definitions;
}

}  // namespace orv::gatewaylib::loader
