/*
 * Reports a refused caller through two independent channels, an event and a health counter.
 * KeyRefused uses both; the other two functions serve steps that need a different key text or
 * count.
 */
#include "gatewaylib/middleware/auth_failure.hpp"

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/events/request_encoding.hpp"

namespace orv::gatewaylib::middleware {

void AuthFailed(const Exchange& x, std::string_view key) {
  events::EventKeyFailureMeta meta;
  meta.Default.Message = "Auth Failure";
  meta.Default.OriginatingRequest = events::EncodeRequestToEvent(x.request);
  meta.Path = x.request.path;
  meta.Origin = x.context.Facts().ClientAddress(x.request);
  meta.Key = std::string(key);
  x.api.FireEvent(std::string(events::kEventAuthFailure), record::ToJsonValue(meta));
}

void CountKeyFailure(const Exchange& x, const std::string& value) {
  if (!x.api.config().HealthCheck.EnableHealthChecks) return;
  // Nothing is stored when the API has no health object, even with checks switched on.
  if (auto* health = x.api.health()) health->StoreCounterVal(health::kKeyFailure, value);
}

void KeyRefused(const Exchange& x, std::string_view key) {
  // Masked here because AuthFailed puts the key into the event unchanged.
  AuthFailed(x, config::ObfuscateKey(key));
  CountKeyFailure(x, "1");
}

}  // namespace orv::gatewaylib::middleware
