/*
 * Turns a user's rights into the map of visible sections and finds the session behind a browser's
 * cookie. The two functions are independent, but the user of the session found by GetCurrentUser
 * is suitable input for CreateViewAllowance.
 */
#include "dashboard/access/view_allowance.hpp"

#include "dashboard/access/permissions.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::access {
namespace {

orv::log::Entry ViewAllowanceLog() {
  return orv::log::Shared().WithField("prefix", "dashboard");
}

// Levels are compared exactly, so "deny" and any unknown word grant nothing.
bool Grants(std::string_view level) {
  return level == "read" || level == "write" || level == "admin";
}

}  // namespace

std::map<std::string, bool> CreateViewAllowance(const users::User& user) {
  std::map<std::string, bool> allowed;
  auto rights = user.Permissions();
  if (user.IsAdmin()) {
    ViewAllowanceLog().Debug("Is admin");
    const bool may_reset = CanResetPassword(user);
    for (std::string_view name : PermissionGroups) {
      if (name == "ResetPassword" && !may_reset) continue;
      bool denied = false;
      // An administrator whose rights cannot be read is denied nothing, whereas the same failure
      // leaves anyone else with an empty map.
      if (rights) {
        auto it = rights->find(std::string(name));
        denied = it != rights->end() && it->second == "deny";
      }
      allowed.emplace(name, !denied);
    }
    return allowed;
  }
  if (!rights) {
    ViewAllowanceLog()
        .WithError(rights.error().message)
        .Error("Could not get the user's permissions");
    return allowed;
  }
  for (const auto& [name, level] : *rights) {
    if (Grants(level)) allowed.emplace(name, true);
  }
  return allowed;
}

Result<std::shared_ptr<const UserSession>> GetCurrentUser(Context& ctx) {
  std::string token;
  // A request can carry several cookies of this name; empty ones are passed over.
  for (auto& value : ctx.Request().CookieValues(kSessionCookie)) {
    if (!value.empty()) {
      token = std::move(value);
      break;
    }
  }
  if (token.empty()) return nullptr;
  auto session = UserSessions.GetSession(token);
  if (!session) {
    ViewAllowanceLog()
        .WithError(session.error().message)
        .ErrorLimited("Could not get session in GetCurrentUser");
    // Keeps a store failure apart from "not signed in", which is the null below.
    if (SessionStoreUnreachable(session.error())) return std::unexpected(session.error());
    return nullptr;
  }
  // The context and the caller share this one session object.
  ctx.Session = std::make_shared<UserSession>(std::move(*session));
  return ctx.Session;
}

}  // namespace orv::dashboard::access
