#include "dashboard/access/api_auth.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "config/global.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/access/session_read_before.hpp"
#include "dashboard/access/sessions.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::access {

using web::UserSession;

namespace {

auto& Log() { return orv::log::Get(); }

std::shared_mutex checks_mu;
OwnershipChecks ownership_checks;

OwnershipChecks CurrentChecks() {
  std::shared_lock lock(checks_mu);
  return ownership_checks;
}

// Answers 400 or 401 and returns false when the object stands in the way of the request.
bool CheckOwned(APIContext& ctx, const OwnershipVerdict& verdict, std::string_view not_found) {
  if (!verdict.found) {
    Log().Error(not_found);
    ctx.HandleError(not_found, 400);
    return false;
  }
  if (!verdict.owned) {
    Log().Error(verdict.owned.error().message);
    ctx.HandleError(verdict.owned.error().message, 401);
    return false;
  }
  return true;
}

void Unverifiable(APIContext& ctx, std::string_view what) {
  std::string text = "Ownership of the " + std::string(what) + " cannot be checked";
  Log().Error(text);
  ctx.HandleError(text, 401);
}

}  // namespace

void APIAuthorisationRequired(APIContext& ctx, const router::Next& next) {
  std::string held;
  // Found already when the listener read the session ahead.
  std::string_view token = TokenReadAhead(ctx.Request());
  if (token.empty()) token = FindAuthToken(ctx.Request(), held);
  if (token.empty()) {
    ctx.HandleError("Authorization field empty", 401);
    return;
  }
  // A dashboard session's lifetime starts again with the read itself, saving a second round
  // trip; a session under an access key has no lifetime and gets none. The listener may have
  // read it already, on its I/O thread.
  std::optional<Result<SharedSession>> read_ahead = SessionReadAheadFor(ctx.Request(), token);
  // Or the route that made this request in process read it before it (session_read_before).
  if (!read_ahead) read_ahead = TakeSessionReadBefore(token);
  auto session = read_ahead ? std::move(*read_ahead) : UserSessions.GetRenewedSession(token);
  if (!session) {
    Log().WithError(session.error().message).ErrorLimited("Could not get session");
    if (SessionStoreUnreachable(session.error())) return AnswerSessionStoreUnavailable(ctx);
    ctx.HandleError("Not authorised", 401);
    return;
  }
  const users::User& user = (*session)->UserData;
  if (!user.IsActive()) {
    ctx.HandleError("User not active", 401);
    return;
  }
  users::UserPermissionObject group_rights;
  auto rights = user.PermissionsIn(group_rights);
  if (!rights) {
    Log().Error(rights.error().message);
    ctx.HandleError("User Group not found", 401);
    return;
  }
  if (!IsPermitted(ServedRouteOf(ctx.Exchange()), **rights, user.Id)) {
    ctx.HandleError(kNoPermission, 403);
    return;
  }
  ctx.Session = std::move(*session);
  ctx.Response().Header().AddView("Content-Type", "application/json");
  next();
}

void VerifyRequestOwnership(APIContext& ctx, const router::Next& next) {
  if (!ctx.Session) {
    ctx.HandleError("Not authorised", 401);
    return;
  }
  const users::User& user = ctx.Session->UserData;
  const OwnershipChecks checks = CurrentChecks();

  if (auto api_id = ctx.Param("apiId"); !api_id.empty()) {
    if (!checks.api) return Unverifiable(ctx, "API");
    if (auto owned = checks.api(user, api_id); !owned) {
      Log().Error(owned.error().message);
      ctx.HandleError(owned.error().message, 401);
      return;
    }
  }
  if (auto policy_id = ctx.Param("policyId"); !policy_id.empty()) {
    if (!checks.policy) return Unverifiable(ctx, "policy");
    if (!CheckOwned(ctx, checks.policy(user, policy_id), "Policy not found")) return;
  }
  // A key id beside the developer id does not spare the developer's check: the key is
  // reached through the developer.
  if (auto developer_id = ctx.Param("developerId"); !developer_id.empty()) {
    if (!checks.developer) return Unverifiable(ctx, "developer");
    if (!CheckOwned(ctx, checks.developer(user, developer_id), "Developer not found")) return;
  }
  next();
}

void SetOwnershipChecks(OwnershipChecks checks) {
  std::unique_lock lock(checks_mu);
  if (checks.api) ownership_checks.api = std::move(checks.api);
  if (checks.policy) ownership_checks.policy = std::move(checks.policy);
  if (checks.developer) ownership_checks.developer = std::move(checks.developer);
}

void ResetOwnershipChecks() {
  std::unique_lock lock(checks_mu);
  ownership_checks = {};
}

Status CheckAPIOwner(const users::User& user, std::string_view api_id) {
  if (!config::Global()->EnableOwnership || user.IsAdmin()) return Ok();
  const OwnershipChecks checks = CurrentChecks();
  if (!checks.api) return Fail("Ownership of the API cannot be checked");
  return checks.api(user, api_id);
}

}  // namespace orv::dashboard::access
