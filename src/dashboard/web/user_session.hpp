#pragma once
// A signed-in dashboard user as a session holds it: a copy of the user record made when the
// session was written.
#include <string>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::web {

struct UserSession {
  users::User UserData;
};

// The stored form: {"UserData": the user's JSON form}, which never holds the password hash.
std::string EncodeUserSession(const UserSession& session);
Result<UserSession> DecodeUserSession(std::string_view json);

}  // namespace orv::dashboard::web
