#pragma once
// bcrypt password hashes (libxcrypt). Dashboard passwords are hashed with cost 10.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::users {

inline constexpr int kBcryptCost = 10;

// A new bcrypt hash of the password with a fresh salt.
Result<std::string> HashPassword(std::string_view password);

// True exactly when the candidate password produces the stored hash.
bool PasswordMatches(std::string_view hash, std::string_view candidate);

// Tests that hash many passwords lower the cost with this; the server never calls it.
// A value outside bcrypt's range 4..31 restores the standard cost.
void SetBcryptCostForTesting(int cost);

}  // namespace orv::dashboard::users
