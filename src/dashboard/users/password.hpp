#pragma once
// bcrypt password hashes (libxcrypt). Dashboard passwords are hashed with cost 10.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::dashboard::users {

inline constexpr int kBcryptCost = 10;

// bcrypt reads only the first 72 bytes of a password: a longer new password is refused rather
// than cut short in silence (hashes stored before stay as they are and still verify).
inline constexpr std::size_t kMostPasswordBytes = 72;
inline constexpr std::string_view kPasswordTooLong =
    "Password is too long: it may hold at most 72 bytes (fewer characters where they take "
    "more than one byte)";

// None for a new password of at most kMostPasswordBytes bytes, else kInvalidArgument with
// kPasswordTooLong.
Status CheckNewPasswordLength(std::string_view password);

// A new bcrypt hash of the password with a fresh salt; a password CheckNewPasswordLength
// refuses is refused with its error.
Result<std::string> HashPassword(std::string_view password);

// True exactly when the candidate password produces the stored hash.
bool PasswordMatches(std::string_view hash, std::string_view candidate);

// The password-history rule shared by dashboard users and portal developers. With keep > 0:
// false when the password matches one of the remembered hashes (the history is unchanged);
// otherwise its hash is remembered and the oldest entry dropped when the history then holds
// more than `keep` (one entry per call, so a history left longer by a lowered setting shrinks
// gradually), and the answer is true. With keep <= 0 every password is accepted and nothing
// is remembered. A hashing failure is the error; the history is then unchanged.
Result<bool> CheckPasswordHistory(std::vector<std::string>& history, std::string_view password,
                                  int keep);

// Tests that hash many passwords lower the cost with this; the server never calls it.
// A value outside bcrypt's range 4..31 restores the standard cost.
void SetBcryptCostForTesting(int cost);

}  // namespace orv::dashboard::users
