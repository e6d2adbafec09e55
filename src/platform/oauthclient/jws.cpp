/*
 * Builds verification keys from several kinds of input and checks compact tokens against them.
 * Secrets, PEM or DER bytes and JSON Web Keys each end up as a VerificationKey, a cjose key paired
 * with a string naming its kind; certificates and encoded public keys pass through OpenSSL on the
 * way. Parsing a token checks its shape but not its signature, so the claims prove nothing until
 * VerifySignature has returned Ok. That call first compares the family of the token's algorithm
 * with the kind of the key, then lets cjose verify the text as received. No state is kept between
 * calls.
 */
#include "platform/oauthclient/jws.hpp"

#include <cjose/cjose.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"

namespace orv::platform::oauthclient {

// Owns one reference to the cjose key and gives it up in the destructor. Copying is deleted
// because a copy would release a reference it never took. VerifySignature compares kty with the
// token's algorithm, so it must be exactly "RSA", "EC" or "oct".
struct VerificationKey {
  cjose_jwk_t* jwk = nullptr;
  std::string kty;
  VerificationKey(cjose_jwk_t* j, std::string type) : jwk(j), kty(std::move(type)) {}
  VerificationKey(const VerificationKey&) = delete;
  VerificationKey& operator=(const VerificationKey&) = delete;
  ~VerificationKey() { cjose_jwk_release(jwk); }
};

namespace {

Error KeyError(std::string message) { return Error(std::move(message), ErrorKind::kInvalidArgument); }

// Maps the URL alphabet to the standard one and decodes without padding. Standard characters are
// refused before the mapping, since afterwards they would look the same as mapped ones: "-_8" is
// decoded as "+/8", while a literal "+/8" gives none.
std::optional<std::string> Base64UrlDecode(std::string_view part) {
  std::string text(part);
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  return base64::RawStdDecode(text);
}

using PKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// The body of the first PEM block, or the bytes themselves when they hold none.
std::string DerOf(std::string_view material, bool& was_pem) {
  was_pem = false;
  auto begin = material.find("-----BEGIN");
  if (begin == std::string_view::npos) return std::string(material);
  // The body starts after the line break that ends the BEGIN line, so the label is never read.
  // With no such break, or with END ahead of it, the input counts as plain bytes.
  auto body = material.find('\n', begin);
  auto end = material.find("-----END", begin);
  if (body == std::string_view::npos || end == std::string_view::npos || end < body) {
    return std::string(material);
  }
  // Set before decoding, so a block whose body is not valid base64 still counts as PEM: it yields
  // an empty string, which holds no key, and HmacKey refuses it by the flag alone.
  was_pem = true;
  std::string text;
  for (char c : material.substr(body + 1, end - body - 1)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
  }
  return base64::StdDecode(text).value_or(std::string());
}

PKey PublicKeyOfDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()))) {
    return PKey(key, EVP_PKEY_free);
  }
  // d2i functions move the pointer they are given, so the certificate attempt sets it back to the
  // first byte.
  p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return PKey(nullptr, EVP_PKEY_free);
  // X509_get_pubkey returns a reference of its own, which lets the certificate be freed before the
  // key is used.
  PKey key(X509_get_pubkey(cert), EVP_PKEY_free);
  X509_free(cert);
  return key;
}

// Big-endian bytes of a numeric key parameter, or an empty string when the key lacks it. A width
// of 0 means as many bytes as the number needs; a positive width pads with zeros on the left. A
// P-256 coordinate that needs only 31 bytes thus still comes out as 32.
std::string BigNumParam(const EVP_PKEY* key, const char* name, int width) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
  const int size = width > 0 ? width : BN_num_bytes(bn);
  std::string out(static_cast<std::size_t>(size), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), size);
  BN_free(bn);
  return out;
}

Result<KeyRef> JwkOfPublicKey(const EVP_PKEY* key) {
  cjose_err err{};
  auto bytes = [](std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); };
  if (EVP_PKEY_is_a(key, "RSA")) {
    std::string n = BigNumParam(key, OSSL_PKEY_PARAM_RSA_N, 0);
    std::string e = BigNumParam(key, OSSL_PKEY_PARAM_RSA_E, 0);
    // The spec holds pointers into n and e, so both strings must outlive the create call. Its
    // private members stay null, which makes the result a public key.
    cjose_jwk_rsa_keyspec spec{};
    spec.n = bytes(n);
    spec.nlen = n.size();
    spec.e = bytes(e);
    spec.elen = e.size();
    cjose_jwk_t* jwk = cjose_jwk_create_RSA_spec(&spec, &err);
    if (!jwk) return std::unexpected(KeyError("RSA key could not be used"));
    return std::make_shared<const VerificationKey>(jwk, "RSA");
  }
  if (EVP_PKEY_is_a(key, "EC")) {
    std::array<char, 64> group{};
    std::size_t group_len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(),
                                        group.size(), &group_len)) {
      return std::unexpected(KeyError("EC key without a named curve"));
    }
    const std::string_view name(group.data(), group_len);
    cjose_jwk_ec_keyspec spec{};
    int width = 0;
    // A curve is accepted under its OpenSSL short name or its NIST name. The width is the field
    // size rounded up to whole bytes.
    if (name == "prime256v1" || name == "P-256") {
      spec.crv = CJOSE_JWK_EC_P_256;
      width = 32;
    } else if (name == "secp384r1" || name == "P-384") {
      spec.crv = CJOSE_JWK_EC_P_384;
      width = 48;
    } else if (name == "secp521r1" || name == "P-521") {
      spec.crv = CJOSE_JWK_EC_P_521;
      // 521 bits do not fit in 65 bytes (520 bits), hence 66.
      width = 66;
    } else {
      return std::unexpected(KeyError("EC curve " + std::string(name) + " is not supported"));
    }
    std::string x = BigNumParam(key, OSSL_PKEY_PARAM_EC_PUB_X, width);
    std::string y = BigNumParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, width);
    spec.x = bytes(x);
    spec.xlen = x.size();
    spec.y = bytes(y);
    spec.ylen = y.size();
    cjose_jwk_t* jwk = cjose_jwk_create_EC_spec(&spec, &err);
    if (!jwk) return std::unexpected(KeyError("EC key could not be used"));
    return std::make_shared<const VerificationKey>(jwk, "EC");
  }
  return std::unexpected(KeyError("public key is neither RSA nor EC"));
}

}  // namespace

// The comparison is exact and case-sensitive: "hs256", "PS256" and an empty name all give kOther,
// which VerifySignature pairs with no key.
AlgFamily FamilyOf(std::string_view alg) {
  if (alg == "HS256" || alg == "HS384" || alg == "HS512") return AlgFamily::kHmac;
  if (alg == "RS256" || alg == "RS384" || alg == "RS512") return AlgFamily::kRsa;
  if (alg == "ES256" || alg == "ES384" || alg == "ES512") return AlgFamily::kEcdsa;
  return AlgFamily::kOther;
}

Result<CompactToken> ParseCompactToken(std::string_view text) {
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  // Exactly two dots are required. In "aaa.bbbb.cc" they stand at 3 and 8, so the claims are the 8
  // - 3 - 1 = 4 characters from position 4. The signature part is not decoded here.
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return Fail("token contains an invalid number of segments", ErrorKind::kInvalidArgument);
  }
  CompactToken token;
  token.text = std::string(text);
  auto header = Base64UrlDecode(text.substr(0, first));
  auto claims = Base64UrlDecode(text.substr(first + 1, second - first - 1));
  if (!header || !claims) return Fail("token is not base64url encoded", ErrorKind::kInvalidArgument);
  token.header = record::ParseJsonOrDiscarded(*header);
  token.claims = record::ParseJsonOrDiscarded(*claims);
  // Text that is not JSON gives a discarded value, which is not an object either, so this one test
  // covers both cases.
  if (!token.header.is_object() || !token.claims.is_object()) {
    return Fail("token header or claims are not a JSON object", ErrorKind::kInvalidArgument);
  }
  // A missing or non-string "alg" is no parse error; it leaves alg empty, and verification then
  // fails for want of a matching family.
  if (auto alg = token.header.find("alg"); alg != token.header.end() && alg->is_string()) {
    token.alg = alg->get<std::string>();
  }
  return token;
}

Result<KeyRef> HmacKey(std::string_view secret) {
  if (secret.empty()) return std::unexpected(KeyError("HMAC secret is empty"));
  bool pem = false;
  const std::string der = DerOf(secret, pem);
  // If a public key served as the secret, anyone who knows that key could sign HS256 tokens. A PEM
  // block is refused whatever it contains; other bytes are refused when they parse as a public key
  // or certificate.
  if (pem || PublicKeyOfDer(der)) {
    return std::unexpected(KeyError("public key material cannot be an HMAC secret"));
  }
  cjose_err err{};
  cjose_jwk_t* jwk =
      cjose_jwk_create_oct_spec(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(), &err);
  if (!jwk) return std::unexpected(KeyError("HMAC secret could not be used"));
  return std::make_shared<const VerificationKey>(jwk, "oct");
}

Result<KeyRef> PublicKeyFromMaterial(std::string_view material) {
  bool pem = false;
  PKey key = PublicKeyOfDer(DerOf(material, pem));
  if (!key) return std::unexpected(KeyError("neither a public key nor a certificate"));
  return JwkOfPublicKey(key.get());
}

Result<KeyRef> KeyFromJwk(const nlohmann::json& jwk) {
  if (!jwk.is_object()) return std::unexpected(KeyError("key is not a JSON object"));
  // A non-empty x5c decides alone: the key's kind then comes from the certificate, and an unusable
  // entry is an error with no fallback to the other members.
  if (auto x5c = jwk.find("x5c"); x5c != jwk.end() && x5c->is_array() && !x5c->empty()) {
    if (!x5c->front().is_string()) return std::unexpected(KeyError("x5c entry is not a string"));
    // x5c entries are DER in standard base64, unlike the base64url used for the other members.
    auto der = base64::StdDecode(x5c->front().get<std::string>());
    if (!der) return std::unexpected(KeyError("illegal base64 data in x5c"));
    return PublicKeyFromMaterial(*der);
  }
  auto kty = jwk.find("kty");
  const std::string type = kty != jwk.end() && kty->is_string() ? kty->get<std::string>() : "";
  // This also turns away "oct" entries, so a key set cannot supply a shared secret.
  if (type != "RSA" && type != "EC") return std::unexpected(KeyError("no certificates in JWK"));
  // Only the public members go to the importer.
  nlohmann::json pub = {{"kty", type}};
  for (const char* member : {"n", "e", "crv", "x", "y"}) {
    if (auto it = jwk.find(member); it != jwk.end()) pub[member] = *it;
  }
  const std::string text = record::DumpJson(pub);
  cjose_err err{};
  cjose_jwk_t* key = cjose_jwk_import(text.c_str(), text.size(), &err);
  if (!key) return std::unexpected(KeyError("JWK could not be imported"));
  return std::make_shared<const VerificationKey>(key, type);
}

std::string KeyType(const VerificationKey& key) { return key.kty; }

Status VerifySignature(const CompactToken& token, const VerificationKey& key) {
  const AlgFamily family = FamilyOf(token.alg);
  // This must precede the cjose call, which takes the algorithm from the token's own header. It
  // fixes the family, not the hash length: an RSA key accepts RS512 as well as RS256.
  const bool matches = (family == AlgFamily::kHmac && key.kty == "oct") ||
                       (family == AlgFamily::kRsa && key.kty == "RSA") ||
                       (family == AlgFamily::kEcdsa && key.kty == "EC");
  if (!matches) return Fail("signing method does not match the key", ErrorKind::kPermissionDenied);
  cjose_err err{};
  // The received text is imported again instead of being rebuilt from the parsed JSON, because the
  // signature covers the exact encoded characters.
  std::unique_ptr<cjose_jws_t, void (*)(cjose_jws_t*)> jws(
      cjose_jws_import(token.text.c_str(), token.text.size(), &err), cjose_jws_release);
  if (!jws) return Fail("token is malformed", ErrorKind::kInvalidArgument);
  if (!cjose_jws_verify(jws.get(), key.jwk, &err)) {
    return Fail("signature is invalid", ErrorKind::kPermissionDenied);
  }
  return Ok();
}

}  // namespace orv::platform::oauthclient
