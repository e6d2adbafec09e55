/*
 * Loads the GraphQL schema text and turns it into a parsed schema. LoadParsedSchema goes through
 * ReadAndParse, which calls LoadSchema and notes whether a failure came from reading or from
 * parsing. The embedded result is kept between calls.
 */
#include "dashboard/graphql/schema_loader.hpp"

#include <filesystem>

#include "dashboard/assets/assets.hpp"
#include "lib/log/logger.hpp"
#include "platform/graphql/schema_files.hpp"

namespace orv::dashboard::graphql {
namespace {

log::Entry Log() { return log::Shared().WithField("prefix", "graphql"); }

}  // namespace

Result<std::string> LoadSchema(bool dev) {
  if (!dev) return assets::Asset("graphql/schema.graphql");
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // With no known working directory the index path simply stays relative, as
  // "graphql/index.graphql".
  if (ec) cwd.clear();
  std::string dir = "graphql";
  if (cwd.string().ends_with("/dashboard")) dir = "../graphql";
  std::filesystem::path index = (cwd.empty() ? std::filesystem::path(dir) : cwd / dir) / "index.graphql";
  Log().Debug("Loading schema from: " + (dir + "/index.graphql"));
  auto text = platform::graphql::RenderSchemaFiles(index, dir);
  if (!text) {
    Log().WithField("error", text.error().message).Debug("Could not load schema index file");
    return text;
  }
  return text;
}

namespace {

ParsedSchema ReadAndParse(bool dev) {
  auto text = LoadSchema(dev);
  if (!text) return {.read = false, .parsed = std::unexpected(text.error())};
  return {.read = true, .parsed = platform::graphql::Schema::Parse(*text)};
}

}  // namespace

ParsedSchema LoadParsedSchema(bool dev) {
  if (dev) return ReadAndParse(true);
  // A function-local static is initialised once even when threads race here; callers get copies
  // that share one schema pointer.
  static const ParsedSchema embedded = ReadAndParse(false);
  return embedded;
}

}  // namespace orv::dashboard::graphql
