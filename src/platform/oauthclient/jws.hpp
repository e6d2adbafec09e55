#pragma once
// Compact JSON Web Signatures checked against a key the caller chose: an HMAC secret, a
// public key (PEM or DER, PKIX or an X.509 certificate) or a key of a JSON Web Key set.
//
//   auto token = ParseCompactToken(text);               // header and claims, not yet trusted
//   if (FamilyOf(token->alg) != AlgFamily::kHmac) ...   // the caller picks the key kind
//   auto key = HmacKey(secret);                         // or PublicKeyFromMaterial, KeyFromJwk
//   Status ok = VerifySignature(*token, *key);
//
// The algorithm named by the token must belong to the key's kind: an HMAC key verifies only
// HS256/384/512, an RSA key only RS256/384/512, an EC key only ES256/384/512; "none" and
// every other algorithm verify nothing.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"

namespace orv::platform::oauthclient {

enum class AlgFamily { kHmac, kRsa, kEcdsa, kOther };

// HS256..HS512, RS256..RS512 (PKCS #1 v1.5), ES256..ES512; kOther for anything else.
AlgFamily FamilyOf(std::string_view alg);

struct CompactToken {
  std::string text;          // the token as received
  nlohmann::json header;     // an object
  nlohmann::json claims;     // an object
  std::string alg;           // the header's "alg" when it is a string
};

// Splits and decodes the three parts; the header and the payload must be JSON objects.
Result<CompactToken> ParseCompactToken(std::string_view text);

struct VerificationKey;  // a key ready to verify, kept out of this header
using KeyRef = std::shared_ptr<const VerificationKey>;

// The secret's bytes as an HMAC key. PEM text and DER public keys or certificates are refused:
// public material must never become a shared secret.
Result<KeyRef> HmacKey(std::string_view secret);
// An RSA or EC public key from PEM or DER bytes, as a PKIX public key or an X.509 certificate.
Result<KeyRef> PublicKeyFromMaterial(std::string_view material);
// A public key of a JSON Web Key set: its first "x5c" certificate when it has one, else its
// "n"/"e" (RSA) or "crv"/"x"/"y" (EC) members.
Result<KeyRef> KeyFromJwk(const nlohmann::json& jwk);
// "RSA", "EC" or "oct".
std::string KeyType(const VerificationKey& key);

// Ok when the token's signature verifies under the key with the token's own algorithm, and
// that algorithm belongs to the key's kind.
Status VerifySignature(const CompactToken& token, const VerificationKey& key);

}  // namespace orv::platform::oauthclient
