/*
 * Turns a store URL into a parsed description or an open client, picking the engine by the URL's
 * prefix. URLs with the embedded scheme are handled here and go to the SQLite client; all others
 * go through a table of functions taken from a shared library opened with dlopen. Both entry
 * points share one function-local static holding that table or the reason it could not be loaded,
 * so embedded URLs work without the module.
 */
#include "platform/docstore/connect/connect.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>
#include <system_error>

#include "platform/docstore/mongo/module.hpp"
#include "platform/docstore/sqlite/engine.hpp"

namespace orv::platform::docstore {
namespace {

// The MongoDB engine's module: beside the program, else where the build put it.
std::vector<std::string> MongoModulePlaces() {
  std::vector<std::string> places;
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back((program.parent_path() / mongo::kMongoModuleFile).string());
#ifdef ORV_MONGO_MODULE
  places.emplace_back(ORV_MONGO_MODULE);
#endif
  return places;
}

Result<const mongo::MongoEngineFunctions*> OpenMongoModule() {
  std::string reasons;
  for (const auto& place : MongoModulePlaces()) {
    // A place with no readable file is passed over without a reason, so the general "not found"
    // text appears only if no place gave a more exact one.
    if (::access(place.c_str(), R_OK) != 0) continue;
    // Kept open for the life of the process: clients and their threads may outlive any user.
    void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* why = dlerror();
      reasons += std::string("; ") + (why ? why : place + ": cannot be opened");
      continue;
    }
    using Entry = const mongo::MongoEngineFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, mongo::kMongoEngineEntry));
    if (!entry) {
      reasons += "; " + place + " has no " + mongo::kMongoEngineEntry;
      continue;
    }
    return entry();
  }
  if (reasons.empty()) reasons = std::string("; ") + mongo::kMongoModuleFile + " not found";
  return Fail("the MongoDB engine is not available" + reasons, ErrorKind::kUnavailable);
}

// Opened once, on the first MongoDB URL.
Result<const mongo::MongoEngineFunctions*> MongoEngine() {
  // A failure is kept too: a module installed after the first attempt is not seen until the
  // process restarts.
  static const Result<const mongo::MongoEngineFunctions*> engine = OpenMongoModule();
  return engine;
}

}  // namespace

Result<ParsedUrl> ParseUrl(std::string_view url) {
  if (url.starts_with(kEmbeddedScheme)) {
    ParsedUrl out;
    out.embedded = true;
    out.directory = std::string(url.substr(kEmbeddedScheme.size()));
    if (out.directory.empty())
      return Fail("the embedded store URL names no directory", ErrorKind::kInvalidArgument);
    out.database = std::string(kEmbeddedDefaultDatabase);
    return out;
  }
  // Even parsing needs the module here, so without it a malformed URL reports kUnavailable, not a
  // parse error.
  auto engine = MongoEngine();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->parse_url(url);
}

Result<std::shared_ptr<Client>> Connect(std::string_view url, const ConnectOptions& options) {
  if (url.starts_with(kEmbeddedScheme)) {
    auto parsed = ParseUrl(url);
    if (!parsed) return std::unexpected(parsed.error());
    auto client = sqlite::EmbeddedClient::Open(parsed->directory);
    if (!client) return std::unexpected(client.error());
    return std::shared_ptr<Client>(*client);
  }
  auto engine = MongoEngine();
  if (!engine) return std::unexpected(engine.error());
  return (*engine)->open(url, options);
}

}  // namespace orv::platform::docstore
