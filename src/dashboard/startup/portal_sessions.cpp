/*
 * Turns the configuration into the options of the portal's cookie store and installs it at start.
 * A secret that fails the key check is logged and left out of the options, but the store is
 * installed all the same.
 */
#include "dashboard/startup/portal_sessions.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::startup {

portal::CookieStore::Options PortalCookieOptions(const config::Config& conf) {
  portal::CookieStore::Options options{.http_only = true, .secure = conf.HostConfig.SecureCookies};
  // Zero or a negative value keeps the default lifetime of the options.
  if (conf.PortalSessionLifetime > 0) {
    options.lifetime = std::chrono::seconds(conf.PortalSessionLifetime);
  }
  if (portal::CookieStore::CheckSigningKey(conf.PortalSessionSecret)) {
    options.signing_key = conf.PortalSessionSecret;
  }
  return options;
}

void InstallPortalCookieStore(const config::Config& conf) {
  auto log = orv::log::Get().WithField("prefix", "main");
  // Tested first, so that an unset secret gives a warning and a refused one an error.
  if (conf.PortalSessionSecret.empty()) {
    log.Warning("portal_session_secret is not set: portal sign-ins are not kept");
  } else if (auto usable = portal::CookieStore::CheckSigningKey(conf.PortalSessionSecret);
             !usable) {
    log.WithError(usable.error().message)
        .Error("portal_session_secret is refused: portal sign-ins are not kept");
  }
  portal::SetPortalCookieStore(PortalCookieOptions(conf));
}

}  // namespace orv::dashboard::startup
