/*
 * Compares the organisation in the caller's session with the one an object belongs to, and answers
 * the request itself on a mismatch.
 */
#include "dashboard/web/org_ownership.hpp"

#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::web {

std::string_view CallerOrgID(const Context& ctx) {
  // The view points into the session's own text, so it must not outlive the session.
  return ctx.Session ? std::string_view(ctx.Session->UserData.OrgID) : std::string_view();
}

bool HandleOrgOwnership(Context& ctx, std::string_view org_id) {
  const std::string_view own = CallerOrgID(ctx);
  if (own.empty() || own == org_id) return true;
  orv::log::Get()
      .WithField("prefix", "web")
      .Error("Attempted access with mismatching OrgID");
  // The answer is written here, so a handler that gets false must return without writing another.
  ctx.HandleError("Attempted unauthorised access", 500);
  return false;
}

}  // namespace orv::dashboard::web
