#pragma once
// bcrypt hashes of basic-auth passwords.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::controlapi {

inline constexpr int kPasswordCost = 10;

// A new bcrypt hash of the password at the cost, with a fresh salt.
Result<std::string> BcryptHash(std::string_view password, int cost = kPasswordCost);
// Whether the candidate matches the bcrypt hash.
bool BcryptMatches(std::string_view hash, std::string_view candidate);

}  // namespace orv::gatewaylib::controlapi
