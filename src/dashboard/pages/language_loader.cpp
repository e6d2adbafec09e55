/*
 * Answers with a translation file after checking the requested name in two steps: refused
 * characters are turned away before a path is built, then Usable checks the path itself. Every
 * failure, from an empty name to an unreadable file, gives the same 404 text; the reason goes to
 * the log, except for an empty name.
 */
#include "dashboard/pages/language_loader.hpp"

#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "config/global.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::pages {

using web::PlainTextError;

namespace {

namespace fs = std::filesystem;

log::Entry LanguageLoaderLog() { return log::Shared().WithField("prefix", "dashboard"); }

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kRefused = "><|\\./+,-:;=!%\"'^0123456789";

// A candidate is taken when the file system does not report it missing and its path has the
// expected shape. The base directory is matched as literal text.
bool Usable(const std::string& candidate, const std::string& base, std::string_view dir) {
  std::error_code ec;
  if (fs::status(candidate, ec).type() == fs::file_type::not_found) return false;
  // Asks for two word characters directly after the directory, so en.json fits and english.json
  // does not.
  std::string pattern = RE2::QuoteMeta(base) + std::string(dir) + R"(\w\w.json)";
  return RE2::PartialMatch(candidate, pattern);
}

}  // namespace

void LanguageLoader(APIContext& ctx) {
  std::string lang = ctx.Request().FormValue("lang");
  if (lang.empty()) {
    PlainTextError(ctx.Response(), kNotFound, 404);
    return;
  }
  // Slashes, backslashes and dots are among these, so a value such as "../x" is never joined into
  // a path.
  if (lang.find_first_of(kRefused) != std::string::npos) {
    LanguageLoaderLog().Warning("Invalid character in language request");
    PlainTextError(ctx.Response(), kNotFound, 404);
    return;
  }

  std::string base = config::Global()->HomeDir;
  if (base.empty()) base = ".";
  std::string path = base + "/lang/" + lang + ".json";
  if (!Usable(path, base, "/lang/")) {
    path = base + "/webclient/lang/" + lang + ".json";
    if (!Usable(path, base, "/webclient/lang/")) {
      LanguageLoaderLog().Warning("Non-existent language file requested: " + path);
      PlainTextError(ctx.Response(), kNotFound, 404);
      return;
    }
  }

  std::error_code ec;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  // Opening a directory for reading can succeed on Linux, so it is ruled out separately. The
  // content is read before the status is sent, since a failure must still be able to answer 404.
  if (file.is_open() && !fs::is_directory(path, ec)) bytes << file.rdbuf();
  if (!file.is_open() || fs::is_directory(path, ec) || file.bad()) {
    LanguageLoaderLog()
        .WithError("read " + path + ": cannot be read")
        .Error("Failed to read file: ");
    PlainTextError(ctx.Response(), kNotFound, 404);
    return;
  }
  ctx.Response().Header().Set("Content-type", "application/json");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(bytes.str());
}

}  // namespace orv::dashboard::pages
