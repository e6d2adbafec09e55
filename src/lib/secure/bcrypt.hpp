#pragma once
// bcrypt hashes of passwords (basic-auth users, password grants).
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::secure {

inline constexpr int kBcryptDefaultCost = 10;

// A new bcrypt hash of the password at the cost, with a fresh salt.
Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);
// Whether the candidate matches the bcrypt hash.
bool BcryptMatches(std::string_view hash, std::string_view candidate);

}  // namespace orv::secure
