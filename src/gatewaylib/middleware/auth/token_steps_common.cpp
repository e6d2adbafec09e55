#include "gatewaylib/middleware/auth/token_steps_common.hpp"

#include <chrono>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/policies.hpp"

namespace orv::gatewaylib::middleware::auth {

std::optional<user::SessionState> FindKeySession(const Exchange& x, const std::string& key) {
  if (!x.api.stores || !x.api.stores->keys) return std::nullopt;
  const auto* definition = x.api.definition();
  const std::string org = definition ? definition->OrgID : std::string();
  auto session = x.api.stores->keys->SessionDetail(org, key, false);
  if (!session) return std::nullopt;
  if (!session->PolicyIDs().empty()) {
    auto policies = session::Policies();
    if (!policies || !session::ApplyPolicies(*session, *policies, definition)) return std::nullopt;
  }
  return session;
}

void ReportLoginFailure(const Exchange& x, const std::string& key) {
  events::EventKeyFailureMeta meta;
  meta.Default.Message = "Auth Failure";
  meta.Default.OriginatingRequest = events::EncodeRequestToEvent(x.request);
  meta.Path = x.request.path;
  meta.Origin = request::RealIP(x.request);
  meta.Key = config::ObfuscateKey(key);
  x.api.FireEvent(std::string(events::kEventAuthFailure), record::ToJsonValue(meta));
  auto conf = config::Global();
  if (conf && conf->HealthCheck.EnableHealthChecks) {
    if (auto* health = x.api.health()) health->StoreCounterVal(health::kKeyFailure, "1");
  }
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::gatewaylib::middleware::auth
