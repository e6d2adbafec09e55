/*
 * Holds a GET that changes state to the rules of a write, in the order session, permission, CSRF
 * token; the first check that fails answers the request, so the caller must stop on false.
 */
#include "dashboard/access/state_change_by_get.hpp"

#include "dashboard/access/csrf_middleware.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/web/user_session.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::access {

bool PassesAsStateChange(APIContext& ctx) {
  if (!ctx.Session) {
    ctx.HandleError("Not authorised", 401);
    return false;
  }
  const users::User& user = ctx.Session->UserData;
  users::UserPermissionObject group_rights;
  auto rights = user.PermissionsIn(group_rights);
  // Decided as the write it is, on the route that serves it.
  ServedRoute as_write = ServedRouteOf(ctx.Exchange());
  // Changes only this copy of the route; the request itself stays a GET.
  as_write.method = "PUT";
  // Rights that cannot be determined are refused just like missing ones.
  if (!rights || !IsPermitted(as_write, **rights, user.Id)) {
    ctx.HandleError(kNoPermission, 403);
    return false;
  }
  // The CSRF check concerns cookie sessions only, so callers with an access key are done here.
  if (SignedInByAccessKey(ctx)) return true;
  auto& request = ctx.Request();
  if (!platform::csrf::VerifyToken(platform::csrf::Token(request),
                                   request.headers.Get(platform::csrf::kHeaderName))) {
    CSRFFailure(request, ctx.Response());
    return false;
  }
  return true;
}

}  // namespace orv::dashboard::access
