/*
 * Gives the control handlers their clock, log entries and body decoding. DecodeFirstValue checks
 * depth and then value count before it builds a tree, and turns a parser exception into an error,
 * so callers have only a Status to test.
 */
#include "gatewaylib/controlapi/common.hpp"

#include <chrono>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_first_value.hpp"

namespace orv::gatewaylib::controlapi {

// Whole seconds since the Unix epoch; the fraction is cut off, so 10.9 gives 10.
std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NowUnixText() { return std::to_string(NowUnix()); }

Status CheckBodyValues(std::string_view text) {
  return record::CheckJsonValueCount(text, kMaxControlBodyValues);
}

Status DecodeFirstValue(std::string_view text, record::Json& into) {
  if (auto depth = record::CheckJsonDepth(text); !depth) return depth;
  if (auto count = CheckBodyValues(text); !count) return count;
  try {
    into = record::ReadFirstJsonValue(text);
  } catch (const std::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
  return Ok();
}

log::Entry ApiLog() { return log::Get().WithField("prefix", "api"); }

log::Entry AuditLog(std::string_view key, std::string_view org_id, std::string_view api_id,
                    std::string_view user_ip) {
  return ApiLog()
      .WithField("key", config::ObfuscateKey(key))
      .WithField("org_id", std::string(org_id))
      .WithField("api_id", std::string(api_id))
      .WithField("user_id", "system")
      .WithField("user_ip", std::string(user_ip))
      .WithField("path", "--")
      .WithField("server_name", "system");
}

}  // namespace orv::gatewaylib::controlapi
