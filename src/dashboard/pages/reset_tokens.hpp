#pragma once
// One-time password-reset tokens, kept on the sessions' Redis connection.
//
// A token is a random version-4 UUID. Redis never holds it in clear: the record is filed
// under a lookup id cut from the token's SHA-256 digest, and holds the whole digest, which a
// presented token must match (compared in constant time). The record names the account the
// token was issued for, so a token can only ever reset that account.
#include <cstdint>
#include <string>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::pages {

// How long a reset token stays valid, in seconds.
inline constexpr std::int64_t kResetTokenLifetime = 1000;

// What a reset token was issued for.
struct ResetTicket {
  std::string UserId;  // 24 hex digits
  std::string Email;   // the account's address when the token was issued
  std::string Digest;  // hex SHA-256 of the token
};

// Makes and stores a new token for the account and returns it.
Result<std::string> IssueResetToken(const users::User& user);

// The ticket of a stored, unexpired token; an error for an unknown, expired or mismatching one.
Result<ResetTicket> LookupResetToken(std::string_view token);

// Spends the token: succeeds once per token (the first of concurrent callers wins) and
// removes it, so that it never works again.
Result<ResetTicket> RedeemResetToken(std::string_view token);

}  // namespace orv::dashboard::pages
