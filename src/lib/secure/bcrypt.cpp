/*
 * Makes and checks bcrypt hashes through libcrypt's reentrant calls, whose working state sits in a
 * heap-held crypt_data. Hashing has the library build a setting (prefix, cost, salt) and runs the
 * password through it; matching runs the candidate with the stored hash as the setting and
 * compares the two strings.
 */
#include "lib/secure/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orv::secure {

Result<std::string> BcryptHash(std::string_view password, int cost, std::string_view flavour) {
  if (password.find('\0') != std::string_view::npos) {
    return Fail("bcrypt: password contains a NUL character");
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  const std::string prefix(flavour);
  // Null random bytes of length 0 make libcrypt draw the salt from the system's own source.
  if (!crypt_gensalt_rn(prefix.c_str(), static_cast<unsigned long>(cost), nullptr, 0, salt,
                        sizeof salt)) {
    return Fail(std::string("bcrypt: salt generation failed: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::string text(password);
  const char* out = crypt_rn(text.c_str(), salt, data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(text.data(), text.size());
  // libcrypt marks a failure with a string that starts with '*', which no real hash does.
  if (!out || out[0] == '*') {
    return Fail(std::string("bcrypt: hashing failed: ") + std::strerror(errno));
  }
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

bool BcryptMatches(std::string_view hash, std::string_view candidate) {
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  if (candidate.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::string setting(hash);
  std::string text(candidate);
  const char* out = crypt_rn(text.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(text.data(), text.size());
  // The lengths must agree first, because CRYPTO_memcmp reads hash.size() bytes from both sides.
  bool same = out && out[0] != '*' && std::strlen(out) == hash.size() &&
              CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return same;
}

}  // namespace orv::secure
