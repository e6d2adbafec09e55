/*
 * Wraps the shared session store for the user handlers and reduces its answers to plain success or
 * failure. Ending a session that is already gone counts as success where a handler only needs it
 * gone, while DeleteSession passes that error on.
 */
#include "dashboard/users/api/sessions.hpp"

#include "dashboard/access/sessions.hpp"
#include "platform/redis/errors.hpp"

namespace orv::dashboard::users::api {

Result<web::UserSession> GetSession(std::string_view token) {
  return access::UserSessions.GetSession(token);
}

Status CreateAPISession(const User& user) {
  auto token = access::UserSessions.CreateAPISession(user);
  // The new token is dropped on success, as callers reach this session through the user's access
  // key.
  if (!token) return std::unexpected(token.error());
  return Ok();
}

Status DeleteSession(std::string_view token) { return access::UserSessions.DeleteSession(token); }

Status EndAPISession(const User& user) {
  // An empty token would be an error in the store, so a user without a key returns early.
  if (user.AccessKey.empty()) return Ok();
  auto st = access::UserSessions.DeleteSession(user.AccessKey);
  if (!st && st.error().Is(ErrorKind::kNotFound)) return Ok();  // nothing left to end
  return st;
}

Status UpdateDashboardSessions(const User& user) {
  return access::UserSessions.UpdateDashboardSessions(user);
}

Status FlushDashboardSessions(const User& user) {
  auto flushed = access::UserSessions.FlushDashboardSessions(user);
  if (!flushed) return std::unexpected(flushed.error());
  return Ok();
}

Status EndOtherDashboardSessions(const User& user, std::string_view keep_token) {
  // Without a token there is no session to spare, so all of them are ended.
  if (keep_token.empty()) return FlushDashboardSessions(user);
  for (const auto& [token, session] : access::UserSessions.ListDashboardSessions(user)) {
    if (token == keep_token) continue;
    // The first real failure stops the loop; sessions ended before it stay ended and the later
    // ones stay live.
    auto st = access::UserSessions.DeleteSession(token);
    // A session that expired meanwhile is ended already.
    if (!st && !st.error().Is(ErrorKind::kNotFound)) return st;
  }
  return Ok();
}

}  // namespace orv::dashboard::users::api
