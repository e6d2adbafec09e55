#pragma once
// What a request step answers for a limiter's verdict: the log line, the event and its
// message, the health counter, the error text and the status of each refusal, and the event's
// meta with the key masked.
//
//   if (auto refusal = RefusalFor(verdict.reason, false)) {
//     log.WithField("key", config::ObfuscateKey(key)).Info(refusal->log_line);
//     FireEvent(refusal->event, ToJsonValue(KeyFailureMeta(*refusal, ...)), handlers);
//     return {refusal->error, refusal->status};
//   }
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/events/event.hpp"
#include "gatewaylib/ratelimit/limit_rules.hpp"

namespace orv::gatewaylib::ratelimit {

struct LimitRefusal {
  std::string_view log_line;  // info level; empty: none
  std::string_view event;     // empty: none
  std::string_view event_message;
  std::string_view health_counter;  // stored "-1" with health checks on; empty: none
  std::string_view error;
  int status = 403;
};

// None for sessionFailNone. `api_wide`: the API's own rate limit (global_rate_limit), not a
// key's. Any verdict the table does not name is 403 "Access denied".
std::optional<LimitRefusal> RefusalFor(unsigned reason, bool api_wide);

// The refusal's event meta: the request as encoded for events, its path and origin, and the
// key masked as in logs.
events::EventKeyFailureMeta KeyFailureMeta(const LimitRefusal& refusal,
                                           std::string originating_request, std::string path,
                                           std::string origin, std::string_view key);

}  // namespace orv::gatewaylib::ratelimit
