/*
 * Turns a file into a configuration in steps: read, parse, decode over the defaults, then fill in
 * what is derived. A failure in one of the first three ends the load.
 */
#include "gatewaylib/config/load.hpp"

#include "lib/record/json_text.hpp"
#include "platform/files/files.hpp"

namespace orv::gatewaylib::config {

Result<Config> LoadFile(const std::string& path) {
  auto text = platform::files::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = record::ParseJsonOrDiscarded(*text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Fail("configuration file " + path + " is not a JSON object",
                ErrorKind::kInvalidArgument);
  }
  Config conf = Default();
  if (auto decoded = record::FromJsonValue(parsed, conf); !decoded) {
    return Fail("configuration file " + path + ": " + decoded.error().message,
                ErrorKind::kInvalidArgument);
  }
  conf.OriginalPath = path;
  // Runs after decoding, because it works on the values the file has set.
  conf.LoadIgnoredIPs();
  return conf;
}

}  // namespace orv::gatewaylib::config
