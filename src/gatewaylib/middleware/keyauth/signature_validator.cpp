/*
 * Checks a hex signature by recomputing the digest for each second of a window around the current
 * time, because the signature does not say which second was signed. The signature is decoded to
 * bytes first and compared in that form, which makes the case of its digits irrelevant. Validate
 * only supplies the clock; ValidateAt does the work for a given time, so its results can be
 * reproduced.
 */
#include "gatewaylib/middleware/keyauth/signature_validator.hpp"

#include <openssl/evp.h>

#include <ctime>

#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative, so that it cannot be mistaken for the digit 0.
  return -1;
}

// The bytes of the leading whole pairs of hex digits.
std::string HexPrefixBytes(std::string_view text) {
  std::string out;
  // Testing i + 1 leaves out a lone last digit and avoids the wrap that size() - 1 would have on
  // empty text. "5a5" gives the single byte 0x5a, and so does "5azz".
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) break;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

// Names are matched exactly, case included; "masheryMD5" is refused.
Result<SignatureValidator> SignatureValidator::ForHasher(std::string_view name) {
  if (name == "MasheryMD5") return SignatureValidator(Hasher::kMasheryMd5);
  if (name == "MasherySHA256") return SignatureValidator(Hasher::kMasherySha256);
  return Fail("unsupported hasher type (" + std::string(name) + ")", ErrorKind::kInvalidArgument);
}

std::string_view SignatureValidator::HasherName() const {
  return hasher_ == Hasher::kMasheryMd5 ? "MasheryMD5" : "MasherySHA256";
}

std::string SignatureValidator::Hash(std::string_view key, std::string_view secret,
                                     std::int64_t timestamp) const {
  std::string text;
  // 20 characters hold any signed 64-bit number: 19 digits and a sign.
  text.reserve(key.size() + secret.size() + 20);
  text.append(key).append(secret).append(std::to_string(timestamp));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size,
             hasher_ == Hasher::kMasheryMd5 ? EVP_md5() : EVP_sha256(), nullptr);
  // Raw bytes, not hex: 16 for MD5, 32 for SHA-256. The length is passed because a digest may
  // contain zero bytes.
  return std::string(reinterpret_cast<char*>(digest), size);
}

Status SignatureValidator::Validate(std::string_view signature, std::string_view key,
                                    std::string_view secret, std::int64_t allowed_clock_skew) const {
  return ValidateAt(signature, key, secret, allowed_clock_skew,
                    static_cast<std::int64_t>(std::time(nullptr)));
}

Status SignatureValidator::ValidateAt(std::string_view signature, std::string_view key,
                                      std::string_view secret, std::int64_t allowed_clock_skew,
                                      std::int64_t now) const {
  const std::string wanted = HexPrefixBytes(signature);
  // Nearest seconds come first. Skew 2 tries now, +1, -1, +2, -2, so a refusal costs 2 * skew + 1
  // digests; a large skew makes each bad signature expensive.
  for (std::int64_t i = 0; i <= allowed_clock_skew; ++i) {
    // Compared in constant time, so that the duration does not tell how much of a guessed
    // signature was right.
    if (secure::ConstantTimeEquals(Hash(key, secret, now + i), wanted)) return Ok();
    // At i = 0 both directions are the same second, already tried above.
    if (i > 0 && secure::ConstantTimeEquals(Hash(key, secret, now - i), wanted)) return Ok();
  }
  return Fail("signature is not valid", ErrorKind::kPermissionDenied);
}

}  // namespace orv::gatewaylib::middleware::keyauth
