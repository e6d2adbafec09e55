/*
 * Builds the developer test user and, when the environment supplies a token, stores a session for
 * that user under it. A failure of the session store goes back to the caller.
 */
#include "dashboard/startup/dev_session.hpp"

#include <cstdlib>
#include <string>

#include "dashboard/access/sessions.hpp"

namespace orv::dashboard::startup {

users::User DevTestUser() {
  users::User user;
  user.FirstName = "Test";
  user.LastName = "test";
  user.EmailAddress = std::string(kDevTestUserEmail);
  user.Active = true;
  user.Id = record::ObjectId::New();
  return user;
}

Status CreateDevSession() {
  const char* token = std::getenv(std::string(kDevSessionTokenVariable).c_str());
  // Checked before the user is built, so an empty variable never becomes a session with an empty
  // token.
  if (token == nullptr || *token == '\0') return Ok();
  auto created = access::UserSessions.CreateSession(token, DevTestUser(), kDevSessionLifetime);
  if (!created) return std::unexpected(created.error());
  return Ok();
}

}  // namespace orv::dashboard::startup
