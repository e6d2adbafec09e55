/*
 * Looks up a developer by organisation and address, and for a log-in also requires an active
 * account and a matching password.
 */
#include "dashboard/portal/login_developer.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::portal {

std::optional<PortalDeveloper> LoginDeveloper(std::string_view email, std::string_view password,
                                              std::string_view org_id) {
  auto log = orv::log::Get().WithField("prefix", "portal");
  PortalDeveloper dev;
  // The refusals all return the same nullopt; only the log tells them apart.
  if (!dev.GetByEmail(org_id, email)) {
    log.Warning("[LOGIN] User not found");
    return std::nullopt;
  }
  if (dev.InActive) {
    log.Warning("[LOGIN] User is inactive");
    return std::nullopt;
  }
  if (!dev.IsPasswordValid(password)) {
    log.Warning("[LOGIN] Passwords dont match");
    return std::nullopt;
  }
  return dev;
}

std::string DeveloperAddress(std::string_view email, std::string_view org_id) {
  PortalDeveloper dev;
  if (email.empty() || !dev.GetByEmail(org_id, email)) return {};
  return dev.Email;
}

}  // namespace orv::dashboard::portal
