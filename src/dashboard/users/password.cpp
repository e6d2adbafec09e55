/*
 * Hashes and verifies passwords with bcrypt and maintains a list of earlier hashes. HashPassword
 * applies the length limit first, and the history check uses it for the entry it adds.
 */
#include "dashboard/users/password.hpp"

#include <atomic>

#include "lib/secure/bcrypt.hpp"

namespace orv::dashboard::users {
namespace {

// A bcrypt hash carries its own cost, so hashes made at another cost still verify after a change.
std::atomic<int> bcrypt_cost{kBcryptCost};

// The bcrypt flavour written by new hashes; $2a$ and $2y$ hashes verify as well.
constexpr const char* kBcryptPrefix = "$2b$";

}  // namespace

void SetBcryptCostForTesting(int cost) {
  bcrypt_cost = (cost >= 4 && cost <= 31) ? cost : kBcryptCost;
}

Status CheckNewPasswordLength(std::string_view password) {
  if (password.size() <= kMostPasswordBytes) return Ok();
  return Fail(std::string(kPasswordTooLong), ErrorKind::kInvalidArgument);
}

Result<std::string> HashPassword(std::string_view password) {
  if (auto st = CheckNewPasswordLength(password); !st) return std::unexpected(st.error());
  return secure::BcryptHash(password, bcrypt_cost.load(), kBcryptPrefix);
}

bool PasswordMatches(std::string_view hash, std::string_view candidate) {
  return secure::BcryptMatches(hash, candidate);
}

Result<bool> CheckPasswordHistory(std::vector<std::string>& history, std::string_view password,
                                  int keep) {
  if (keep <= 0) return true;
  // Each hash has its own salt, so the password must be verified against every old one; comparing
  // hash texts would find nothing.
  for (const auto& old : history) {
    if (PasswordMatches(old, password)) return false;
  }
  auto hash = HashPassword(password);
  if (!hash) return std::unexpected(hash.error());
  history.push_back(std::move(*hash));
  // With keep at 3 and three hashes remembered, the new one makes four and the oldest, at the
  // front, goes.
  if (history.size() > static_cast<std::size_t>(keep)) history.erase(history.begin());
  return true;
}

}  // namespace orv::dashboard::users
