#include "dashboard/users/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace orv::dashboard::users {
namespace {

std::atomic<int> bcrypt_cost{kBcryptCost};

// The bcrypt flavour written by new hashes; $2a$ and $2y$ hashes verify as well.
constexpr const char* kBcryptPrefix = "$2b$";

}  // namespace

void SetBcryptCostForTesting(int cost) {
  bcrypt_cost = (cost >= 4 && cost <= 31) ? cost : kBcryptCost;
}

Result<std::string> HashPassword(std::string_view password) {
  // crypt_rn takes a C string: a password with a NUL inside would be cut short silently.
  if (password.find('\0') != std::string_view::npos) {
    return Fail("crypto/bcrypt: password contains a NUL character");
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(kBcryptPrefix, static_cast<unsigned long>(bcrypt_cost.load()), nullptr, 0,
                        salt, sizeof salt)) {
    return Fail(std::string("crypto/bcrypt: salt generation failed: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), salt, data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!out || out[0] == '*') {
    return Fail(std::string("crypto/bcrypt: hashing failed: ") + std::strerror(errno));
  }
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

bool PasswordMatches(std::string_view hash, std::string_view candidate) {
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  if (candidate.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::string setting(hash);
  std::string pw(candidate);
  const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  bool ok = out && out[0] != '*' && std::strlen(out) == hash.size() &&
            CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

Result<bool> CheckPasswordHistory(std::vector<std::string>& history, std::string_view password,
                                  int keep) {
  if (keep <= 0) return true;
  for (const auto& old : history) {
    if (PasswordMatches(old, password)) return false;
  }
  auto hash = HashPassword(password);
  if (!hash) return std::unexpected(hash.error());
  history.push_back(std::move(*hash));
  if (history.size() > static_cast<std::size_t>(keep)) history.erase(history.begin());
  return true;
}

}  // namespace orv::dashboard::users
