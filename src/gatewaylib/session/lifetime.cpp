/*
 * Picks a lifetime by precedence: a forced global value is returned unchecked, even when 0, while
 * the session's and API's values count only above 0.
 */
#include "gatewaylib/session/lifetime.hpp"

#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::session {

std::int64_t Lifetime(const user::SessionState& session, std::int64_t api_lifetime,
                      const config::Config& conf) {
  if (conf.ForceGlobalSessionLifetime) return conf.GlobalSessionLifetime;
  if (session.SessionLifetime > 0) return session.SessionLifetime;
  if (api_lifetime > 0) return api_lifetime;
  return 0;
}

}  // namespace orv::gatewaylib::session
