#pragma once
// Helpers the control API's handlers share: the time, body decoding, the audit log entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_direct.hpp"

namespace orv::gatewaylib::controlapi {

std::int64_t NowUnix();
std::string NowUnixText();

// The most JSON values a body the control API decodes may hold: far more than any key,
// policy or client has, few enough that the decoded tree stays within a few times the
// largest body's size.
inline constexpr std::size_t kMaxControlBodyValues = 200000;

// Refuses JSON text holding more than kMaxControlBodyValues values before any tree is built
// (record::CheckJsonValueCount): a tree takes far more room per value than its text (a list of
// "{}" some fifty times its size).
Status CheckBodyValues(std::string_view text);

// Decodes the first JSON value of the text into `into` (what follows it is ignored). Text
// nested too deep or holding more than kMaxControlBodyValues values is refused unread.
Status DecodeFirstValue(std::string_view text, record::Json& into);
template <class T>
Status DecodeFirst(std::string_view text, T& into) {
  // A body that is one value of the plain shape is read without a tree first (its free-form
  // members, meta data say, are trees all the same: the count comes first).
  if (auto count = CheckBodyValues(text); !count) return count;
  if (record::ReadJsonDirect(text, into)) return Ok();
  into = T{};
  record::Json value;
  if (auto parsed = DecodeFirstValue(text, value); !parsed) return parsed;
  return record::FromJsonValue(value, into);
}

// A log entry with "prefix" "api".
log::Entry ApiLog();
// The audit fields of key writes: "prefix" "api", "key" masked, "org_id", "api_id",
// "user_id" "system", "user_ip", "path" "--", "server_name" "system".
log::Entry AuditLog(std::string_view key, std::string_view org_id, std::string_view api_id,
                    std::string_view user_ip = "--");

}  // namespace orv::gatewaylib::controlapi
