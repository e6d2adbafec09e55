#pragma once
// Request signatures of the "Mashery" style: the hex digest of key + secret + the Unix time in
// seconds, accepted for any second within the allowed clock skew. The standard key step calls
// it for auth settings with validate_signature:
//
//   auto validator = SignatureValidator::ForHasher("MasheryMD5");   // or "MasherySHA256"
//   if (!validator) ...                          // "unsupported hasher type (<name>)"
//   Status ok = validator->Validate(header_value, key, secret, allowed_clock_skew);
//
// A validator is read-only: one serves any number of threads.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::middleware::keyauth {

class SignatureValidator {
 public:
  enum class Hasher { kMasheryMd5, kMasherySha256 };

  static Result<SignatureValidator> ForHasher(std::string_view name);

  // "MasheryMD5" or "MasherySHA256".
  std::string_view HasherName() const;
  // The digest of key, secret and the decimal timestamp, joined with nothing between.
  std::string Hash(std::string_view key, std::string_view secret, std::int64_t timestamp) const;

  // Ok when the hex signature (either case; decoding stops at the first non-hex character or
  // a lone final digit) is the digest for now, now+1, now-1, ... now+skew, now-skew; else
  // "signature is not valid". A negative skew accepts nothing.
  Status Validate(std::string_view signature, std::string_view key, std::string_view secret,
                  std::int64_t allowed_clock_skew) const;
  Status ValidateAt(std::string_view signature, std::string_view key, std::string_view secret,
                    std::int64_t allowed_clock_skew, std::int64_t now) const;

 private:
  explicit SignatureValidator(Hasher hasher) : hasher_(hasher) {}
  Hasher hasher_;
};

}  // namespace orv::gatewaylib::middleware::keyauth
