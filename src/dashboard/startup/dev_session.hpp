#pragma once
// Developer mode's signed-in test user: a dashboard session stored at start under a token
// that the deployment chooses, so that a browser or a script presenting that token is signed
// in without a password.
//
//   ORV_DEV_SESSION_TOKEN=local-dev ./orv-analytics --dev
//   curl -H "Authorization: local-dev" localhost:3000/api/users
#include <cstdint>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::startup {

// Names the environment variable that holds the token; unset or empty: no test session.
inline constexpr std::string_view kDevSessionTokenVariable = "ORV_DEV_SESSION_TOKEN";
inline constexpr std::int64_t kDevSessionLifetime = 43200;
inline constexpr std::string_view kDevTestUserEmail = "test-user@dev.invalid";

// "Test" "test", the placeholder address, active, no organisation, password or rights, and a
// new id on every call.
users::User DevTestUser();

// Stores a session for a new test user under the token from the environment, through the
// user-session store. Nothing happens without a token.
Status CreateDevSession();

}  // namespace orv::dashboard::startup
