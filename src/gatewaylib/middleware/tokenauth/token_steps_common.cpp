/*
 * Gives the token steps a wall clock in whole seconds and a way to apply the node's loaded
 * policies to a session.
 */
#include "gatewaylib/middleware/tokenauth/token_steps_common.hpp"

#include <chrono>

#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/policies.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status ApplyLoadedPolicies(user::SessionState& session, const apidef::APIDefinition& definition) {
  auto policies = session::Policies();
  // Returns before the session is touched, and keeps the null pointer from being dereferenced
  // below.
  if (!policies) return Fail("no policies loaded");
  return session::ApplyPolicies(session, *policies, &definition);
}

}  // namespace orv::gatewaylib::middleware::tokenauth
