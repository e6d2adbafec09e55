/*
 * Carries out the refusal that RefusalFor gives for a reason. An empty log line, event name or
 * counter name in it skips that side effect; the error text and status then become the failed
 * outcome.
 */
#include "gatewaylib/middleware/ratelimit/limit_reply.hpp"

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/ratelimit/limit_refusal.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

Outcome Refuse(const Exchange& x, unsigned reason, bool api_wide, std::string_view key) {
  auto refusal = gatewaylib::ratelimit::RefusalFor(reason, api_wide);
  // A reason with no refusal lets the request go on, with nothing logged, fired or counted.
  if (!refusal) return Outcome::Next();
  if (!refusal->log_line.empty()) {
    log::Get().WithField("key", config::ObfuscateKey(key)).Info(refusal->log_line);
  }
  if (!refusal->event.empty()) {
    auto meta =
        gatewaylib::ratelimit::KeyFailureMeta(*refusal, events::EncodeRequestToEvent(x.request),
                                              x.request.path, x.context.Facts().ClientAddress(x.request), key);
    x.api.FireEvent(std::string(refusal->event), record::ToJsonValue(meta));
  }
  if (!refusal->health_counter.empty() && x.api.config().HealthCheck.EnableHealthChecks) {
    // health() can be null even with health checks enabled, so both are tested.
    if (auto* health = x.api.health()) health->StoreCounterVal(refusal->health_counter, "-1");
  }
  return Outcome::Failed(std::string(refusal->error), refusal->status);
}

}  // namespace orv::gatewaylib::middleware::ratelimit
