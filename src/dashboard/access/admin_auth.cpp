/*
 * Passes an admin request on only if its header matches the configured secret, and answers 401
 * otherwise.
 */
#include "dashboard/access/admin_auth.hpp"

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::access {

void AdminAuthRequired(AdminContext& ctx, const router::Next& next) {
  std::string_view given = ctx.Request().headers.Get("admin-auth");
  if (given.empty()) {
    ctx.HandleError("Authorization header empty", 401);
    return;
  }
  // A copy of its own keeps the compared text valid even if the configuration is replaced
  // meanwhile.
  const std::string secret = config::Global()->AdminSecret;
  if (!secret.empty() && secure::ConstantTimeEquals(given, secret)) {
    next();
    return;
  }
  orv::log::Get().Error("Given admin secret is not equal to the configured one");
  ctx.HandleError("Not authorised", 401);
}

}  // namespace orv::dashboard::access
