#pragma once
// bcrypt hashes of passwords (basic-auth users, password grants).
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::secure {

inline constexpr int kBcryptDefaultCost = 10;

// A new bcrypt hash of the password at the cost, with a fresh salt, in the bcrypt flavour
// named by `flavour` ("$2a$", "$2b$" or "$2y$"; they differ only in the prefix they write).
Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost,
                               std::string_view flavour = "$2a$");
// Whether the candidate matches the bcrypt hash.
bool BcryptMatches(std::string_view hash, std::string_view candidate);

}  // namespace orv::secure
