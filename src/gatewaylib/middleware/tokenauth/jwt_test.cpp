/*
 * Runs the JWT step against a Redis test server, policies set in memory and stubbed key-set
 * servers. Helpers make keys, certificates and signed tokens with OpenSSL directly, so
 * verification is tested against signatures made independently of the gateway's code. The JwtStep
 * fixture builds an API from a JSON fragment for each Run and keeps the request context, which
 * lets a test look at the bound session afterwards. The tests cover HMAC secrets, public keys and
 * key sets, context variables, one-to-one keys, policy-driven sessions and the split between I/O
 * thread and worker.
 */
#include "gatewaylib/middleware/tokenauth/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/support/gatewaylib/key_store_over_redis.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/tokenauth/jwt_centralised.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "platform/oauthclient/key_set_cache.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

using test_support::CaseCode;
using test_support::kWouldBlockCase;

// JWS uses the URL alphabet without padding: the bytes FB FF encode to "+/8" in the standard
// alphabet and become "-_8".
std::string B64Url(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

using PKey = std::shared_ptr<EVP_PKEY>;

// A curve selects an EC key and makes `type` and `bits` irrelevant. EVP_PKEY_Q_keygen is variadic
// and reads the RSA size as a size_t, so the cast is needed. The shared pointer takes ownership
// and frees the key.
PKey MakeKey(const char* type, const char* curve_or_null, unsigned bits) {
  EVP_PKEY* key = curve_or_null ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_or_null)
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, type, static_cast<size_t>(bits));
  return PKey(key, EVP_PKEY_free);
}

std::string PublicPem(const PKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

// A self-signed certificate of the key, DER.
std::string CertificateDer(const PKey& key) {
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from now for one hour, which outlasts a test run.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  // Using the subject as issuer is what makes the certificate self-signed. The signature covers
  // all fields, so X509_sign has to come after the last of them is set.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key.get(), EVP_sha256());
  // Starting from a null pointer makes i2d_X509 allocate the buffer, which then belongs to the
  // caller and is released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// Only the suffix decides, so HS384, RS384 and ES384 share SHA-384; a name with neither suffix
// gets SHA-256.
const EVP_MD* DigestOf(std::string_view alg) {
  if (alg.ends_with("384")) return EVP_sha384();
  if (alg.ends_with("512")) return EVP_sha512();
  return EVP_sha256();
}

// A compact token signed with the HMAC secret (HS*) or the private key (RS*, ES*).
std::string Sign(const Json& header, const Json& claims, std::string_view hmac_secret,
                 const PKey& key = nullptr) {
  // The signature covers the encoded header and payload joined by a dot, not the JSON itself, so
  // this exact string is both signed and sent.
  const std::string input =
      B64Url(record::DumpJson(header)) + "." + B64Url(record::DumpJson(claims));
  const std::string alg = header.value("alg", "");
  std::string sig;
  if (alg.starts_with("HS")) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(DigestOf(alg), hmac_secret.data(), static_cast<int>(hmac_secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    sig.assign(reinterpret_cast<char*>(mac), len);
  } else if (key) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, DigestOf(alg), nullptr, key.get());
    std::size_t len = 0;
    // The first call, without a buffer, reports the largest possible signature size; the second
    // writes the signature and sets the real length. An ECDSA signature in DER can be shorter than
    // the maximum, hence the resize.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::string der(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    der.resize(len);
    EVP_MD_CTX_free(ctx);
    sig = der;
    if (alg.starts_with("ES")) {  // DER (r, s) to the fixed-width r || s of JWS
      // The width is the curve size in whole bytes: 256 / 8 = 32, 384 / 8 = 48, and 521 bits need
      // 66 bytes, since 65 bytes hold only 520.
      const int width = alg == "ES256" ? 32 : alg == "ES384" ? 48 : 66;
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
      std::string raw(static_cast<std::size_t>(2 * width), '\0');
      // Pads with leading zeros, so that a small r or s still fills its half of the signature.
      BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), width);
      BN_bn2binpad(ECDSA_SIG_get0_s(parsed),
                   reinterpret_cast<unsigned char*>(raw.data()) + width, width);
      ECDSA_SIG_free(parsed);
      sig = raw;
    }
  }
  // An alg outside HS* without a key leaves the signature empty, and the token then ends in a dot.
  return input + "." + B64Url(sig);
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Each Run makes a fresh step and context over stores that last for the whole test. State carried
// from one Run to the next is therefore limited to Redis, the policies and the caches, which the
// cache tests rely on.
class JwtStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key-set and session caches outlive a fixture. Without clearing them, a key set or
    // session from an earlier test could answer in place of a fetch and upset the hit counts and
    // WouldBlock cases.
    platform::oauthclient::ClearKeySetCache();
    session::SessionCache().Flush();
    stores_ = test_support::KeyStoresOver(redis_);
  }
  // The step's answer to a request carrying `authorization`, over an API made of `extra`.
  Outcome Run(const Json& extra, const std::string& authorization) {
    Json d = {{"api_id", "api-1"}, {"org_id", "org1"}, {"enable_jwt", true},
              {"proxy", {{"listen_path", "/a/"}}}};
    // The patch can override the base fields as well as add to them, so a test gives just the
    // settings it is about.
    d.merge_patch(extra);
    api_.spec = test_support::SpecFromJson(d);
    api_.stores = stores_;
    platform::http::Request request;
    request.method = "GET";
    request.path = "/a/";
    if (!authorization.empty()) request.headers.Set("Authorization", authorization);
    platform::http::Response response;
    // Reset at the start and not at the end, so the test can inspect the context that the last Run
    // left behind.
    context_ = ctx::RequestContext();
    Exchange x{request, response, context_, api_};
    x.may_block = may_block_;
    JWTMiddleware step;
    // Decodes the static key from the definition just built; without this call a jwt_source with
    // key material would be decoded while the request is processed.
    step.Init(api_);
    return step.ProcessRequest(x, Json());
  }
  test_support::RedisServer redis_;
  std::shared_ptr<const NodeStores> stores_;
  ApiContext api_;
  ctx::RequestContext context_;
  bool may_block_ = true;  // false: the step runs as on the I/O thread
};

// Uses EXPECT and prints the case name, so one failing row in a table is identified and the
// remaining rows still run.
void ExpectOutcome(const Outcome& got, int code, const std::string& error, const std::string& name) {
  EXPECT_EQ(CaseCode(got), code) << name << ": " << got.error.value_or("");
  EXPECT_EQ(got.error.value_or(""), error) << name;
}

// Goes through the ways a token can be accepted or refused on an API with an HMAC secret. Codes
// tell the stages apart: 400 for no token, 403 for parsing, algorithm or signature, 401 for the
// time claims.
TEST_F(JwtStep, HmacSecretFromBase64Source) {
  const Json api = {{"jwt_signing_method", "hmac"},
                    {"jwt_source", base64::StdEncode("s3cr3t")},
                    {"jwt_default_policies", {"p1"}},
                    {"jwt_expires_at_validation_skew", 99}};
  // The session of each accepted token is built from this policy, so it must belong to the API's
  // organisation, org1.
  session::SetPolicies({{"p1", user::Policy{.OrgID = "org1", .Rate = 7, .Per = 1}}});
  auto rsa = MakeKey("RSA", nullptr, 2048);
  const Json hs256 = {{"alg", "HS256"}, {"typ", "JWT"}};
  const Json claims = {{"sub", "user-1"}, {"exp", Now() + 600}};
  const std::string rsa_pem = PublicPem(rsa);
  // Each row pairs a complete Authorization value with the expected code and exact error text. The
  // expired row lies one second past the skew of 99; time passing during the test can only move it
  // further out. In the row that is both expired and not yet valid, the text of the later check is
  // expected.
  struct Case {
    const char* name;
    std::string auth;
    int code;
    std::string error;
  } cases[] = {
      {"valid HS256", Sign(hs256, claims, "s3cr3t"), 200, ""},
      {"bearer in any case", "bEaReR " + Sign(hs256, claims, "s3cr3t"), 200, ""},
      {"HS384", Sign({{"alg", "HS384"}}, claims, "s3cr3t"), 200, ""},
      {"HS512", Sign({{"alg", "HS512"}}, claims, "s3cr3t"), 200, ""},
      {"expired past the skew", Sign(hs256, {{"sub", "u"}, {"exp", Now() - 100}}, "s3cr3t"), 401,
       "Key not authorized: token has expired"},
      {"expired and not yet valid",
       Sign(hs256, {{"sub", "u"}, {"exp", Now() - 1000}, {"nbf", Now() + 1000}}, "s3cr3t"), 401,
       "Key not authorized: token is not valid yet"},
      {"exp as a string", Sign(hs256, {{"sub", "user-1"}, {"exp", "1"}}, "s3cr3t"), 200, ""},
      {"RS256 token", Sign({{"alg", "RS256"}}, claims, "", rsa), 403,
       "Key not authorized:Unexpected signing method: RS256 and not HMAC signature"},
      {"wrong secret", Sign(hs256, claims, "other"), 403, "Key not authorized:signature is invalid"},
      {"alg none", B64Url(R"({"alg":"none"})") + "." + B64Url(record::DumpJson(claims)) + ".", 403,
       "Key not authorized:Unexpected signing method: none and not HMAC signature"},
      {"no token", "", 400, "Authorization field missing"},
      {"truncated", Sign(hs256, claims, "s3cr3t").substr(0, 30), 403,
       "Key not authorized:token contains an invalid number of segments"},
      {"not base64", "a*b.c*d.e", 403, "Key not authorized:token is not base64url encoded"},
      {"bearer glued", "Bearer" + Sign(hs256, claims, "s3cr3t"), 403,
       "Key not authorized:token is not base64url encoded"},
      {"huge", std::string(200000, 'a') + "." + std::string(10, 'b') + ".c", 403,
       "Key not authorized:token is not base64url encoded"},
  };
  for (const auto& c : cases) ExpectOutcome(Run(api, c.auth), c.code, c.error, c.name);

  // A public key as the source of an HMAC API never becomes the secret.
  Json confused = api;
  // The token is signed with HMAC over the PEM text of a public key, and the API holds that same
  // text as its source. The signature would match if the text were accepted as a secret, so the
  // refusal must come from the key material itself.
  confused["jwt_source"] = base64::StdEncode(rsa_pem);
  ExpectOutcome(Run(confused, Sign(hs256, claims, rsa_pem)), 403,
                "Key not authorized:public key material cannot be an HMAC secret",
                "HS256 signed with the RSA public key");
  // A definition without a signing method refuses even a well-signed HMAC token.
  Json unset = api;
  unset.erase("jwt_signing_method");
  ExpectOutcome(Run(unset, Sign(hs256, claims, "s3cr3t")), 403,
                "Key not authorized:No signing method found in API Definition", "no method");
}

// Covers each asymmetric family, first with a PEM key in the definition and then through a key set
// served over HTTP, and counts the fetches to show that the set is reused.
TEST_F(JwtStep, PublicKeysFromPemAndKeySets) {
  session::SetPolicies({{"p1", user::Policy{.OrgID = "org1"}}});
  const Json claims = {{"sub", "user-1"}, {"exp", Now() + 600}};
  // RSA keys work with all three digest sizes, whereas each ES algorithm belongs to one curve, so
  // EC gets a row per curve.
  struct Family {
    const char* method;
    const char* type;
    const char* curve;
    std::vector<std::string> algs;
  } families[] = {{"rsa", "RSA", nullptr, {"RS256", "RS384", "RS512"}},
                  {"ecdsa", "EC", "P-256", {"ES256"}},
                  {"ecdsa", "EC", "P-384", {"ES384"}},
                  {"ecdsa", "EC", "P-521", {"ES512"}}};
  for (const auto& f : families) {
    auto key = MakeKey(f.type, f.curve, 2048);
    const Json api = {{"jwt_signing_method", f.method},
                      {"jwt_source", base64::StdEncode(PublicPem(key))},
                      {"jwt_default_policies", {"p1"}}};
    for (const auto& alg : f.algs) {
      ExpectOutcome(Run(api, Sign({{"alg", alg}}, claims, "", key)), 200, "", alg);
    }
    // A second key of the same type passes the algorithm check, which leaves the signature as the
    // only thing that can fail.
    auto other = MakeKey(f.type, f.curve, 2048);
    ExpectOutcome(Run(api, Sign({{"alg", f.algs.front()}}, claims, "", other)), 403,
                  "Key not authorized:signature is invalid", std::string(f.method) + " other key");
  }

  // A key set: the RSA key given by n/e only, the EC key by crv/x/y only.
  auto rsa = MakeKey("RSA", nullptr, 2048);
  auto ec = MakeKey("EC", "P-256", 0);
  // Builds the JWK from the key's raw numbers. A width of 0 means the natural length, used for n
  // and e; the EC coordinates are given 32 bytes, so that a leading zero byte is kept for P-256.
  auto jwk_of = [](const PKey& key, const std::string& kid) {
    auto bn = [&](const char* name, int width) {
      // A null BIGNUM makes OpenSSL allocate one, which the lambda must free after copying its
      // bytes.
      BIGNUM* v = nullptr;
      EVP_PKEY_get_bn_param(key.get(), name, &v);
      std::string out(static_cast<std::size_t>(width ? width : BN_num_bytes(v)), '\0');
      BN_bn2binpad(v, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
      BN_free(v);
      return B64Url(out);
    };
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
      return Json{{"kid", kid}, {"kty", "RSA"}, {"n", bn("n", 0)}, {"e", bn("e", 0)}};
    }
    return Json{{"kid", kid}, {"kty", "EC"}, {"crv", "P-256"}, {"x", bn("qx", 32)},
                {"y", bn("qy", 32)}};
  };
  auto certified = MakeKey("RSA", nullptr, 2048);
  // This entry has no n or e, so the key has to come out of the certificate. x5c holds standard
  // base64 of the DER, unlike the URL form used for the numbers.
  const Json x5c_key = {{"kid", "c1"}, {"kty", "RSA"},
                        {"x5c", {base64::StdEncode(CertificateDer(certified))}}};
  test_support::HttpStub keys;
  keys.On("GET", "/jwks", {.body = record::DumpJson(Json{
                               {"keys", {jwk_of(rsa, "r1"), jwk_of(ec, "e1"), x5c_key}}})});
  const Json rsa_api = {{"jwt_signing_method", "rsa"}, {"jwt_source", keys.url() + "/jwks"},
                        {"jwt_default_policies", {"p1"}}};
  ExpectOutcome(Run(rsa_api, Sign({{"alg", "RS256"}, {"kid", "r1"}}, claims, "", rsa)), 200, "",
                "key set RSA");
  ExpectOutcome(Run(rsa_api, Sign({{"alg", "RS512"}, {"kid", "c1"}}, claims, "", certified)), 200,
                "", "key set certificate");
  // The set does contain e1, but the algorithm is compared with the API's method before the set is
  // looked at, so the error names the method and not the kid.
  ExpectOutcome(Run(rsa_api, Sign({{"alg", "ES256"}, {"kid", "e1"}}, claims, "", ec)), 403,
                "Key not authorized:Unexpected signing method: ES256 and not RSA signature",
                "EC token on an RSA API");
  Json ec_api = rsa_api;
  ec_api["jwt_signing_method"] = "ecdsa";
  // The base64 form decodes to the same URL as the RSA API uses and shares its cached set, which
  // the single hit expected below depends on.
  ec_api["jwt_source"] = base64::StdEncode(keys.url() + "/jwks");
  ExpectOutcome(Run(ec_api, Sign({{"alg", "ES256"}, {"kid", "e1"}}, claims, "", ec)), 200, "",
                "key set EC through a base64 URL");
  // An unknown kid, again and again, fetches nothing more; neither does a bad signature.
  for (int i = 0; i < 100; ++i) {
    ExpectOutcome(Run(rsa_api, Sign({{"alg", "RS256"}, {"kid", "nope"}}, claims, "", rsa)), 403,
                  "Key not authorized:No matching KID could be found", "unknown kid");
  }
  // The header claims RS256 while an EC key made the signature, so the algorithm check and the kid
  // lookup pass and verification itself refuses.
  ExpectOutcome(Run(rsa_api, Sign({{"alg", "RS256"}, {"kid", "r1"}}, claims, "", ec)), 403,
                "Key not authorized:signature is invalid", "bad signature");
  EXPECT_EQ(keys.Hits("/jwks"), 1);

  // A failing key-set server is asked again only after a minute.
  test_support::HttpStub down({.status = 500, .body = "down"});
  Json down_api = rsa_api;
  down_api["jwt_source"] = down.url() + "/jwks";
  for (int i = 0; i < 3; ++i) {
    auto got = Run(down_api, Sign({{"alg", "RS256"}, {"kid", "r1"}}, claims, "", rsa));
    // Only the code is checked here, since the text comes from the failed fetch.
    EXPECT_EQ(CaseCode(got), 403) << got.error.value_or("");
  }
  EXPECT_EQ(down.Hits("/jwks"), 1);
}

// The name typ occurs in both header and claims, to show which one wins.
TEST_F(JwtStep, ContextVariablesFromHeaderAndClaims) {
  session::SetPolicies({{"p1", user::Policy{.OrgID = "org1"}}});
  const Json api = {{"jwt_signing_method", "hmac"}, {"jwt_source", base64::StdEncode("s")},
                    {"jwt_default_policies", {"p1"}}, {"enable_context_vars", true}};
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"typ", "JWT"}},
                              {{"sub", "erin"}, {"typ", "claim"}, {"n", 5}}, "s")),
                200, "", "context vars");
  const auto& data = context_.Data();
  EXPECT_EQ(data.at("jwt_claims_typ"), "claim");
  EXPECT_EQ(data.at("jwt_claims_alg"), "HS256");
  // The value keeps its JSON type: the claim 5 arrives as a number, not as text.
  EXPECT_EQ(data.at("jwt_claims_n"), 5);
  // "token" is the id of the session bound for the user, not the JWT that was sent.
  EXPECT_EQ(data.at("token"), CentralisedSessionId("org1", "erin", *config::Global()));
}

// Without a jwt_source the token's kid names a stored key, and that key's session supplies both
// the verification secret and the session to bind. No policies are set up, since this path derives
// nothing from them.
TEST_F(JwtStep, OneToOneKeyHoldsTheSecret) {
  user::SessionState key;
  key.OrgID = "org1";
  key.JWTData.Secret = "key-secret";
  ASSERT_TRUE(stores_->keys->UpdateSession("kid-1", key, 0, false));
  const Json api = {{"jwt_signing_method", "hmac"}};
  const Json claims = {{"sub", "someone"}};
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"kid", "kid-1"}}, claims, "key-secret")), 200, "",
                "known key");
  // The kid itself becomes the request's auth token, in contrast to the computed id of a
  // centralised session.
  EXPECT_EQ(context_.AuthToken(), "kid-1");
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"kid", "kid-2"}}, claims, "key-secret")), 403,
                "Key not authorized:token invalid, key not found", "unknown key");
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"kid", "kid-1"}}, claims, "wrong")), 403,
                "Key not authorized:signature is invalid", "wrong secret");

  // A key whose secret is a certificate: RSA tokens verify, HMAC ones never use it as a secret.
  auto rsa = MakeKey("RSA", nullptr, 2048);
  // The PEM text is put together by hand around the DER certificate, so the key's secret field
  // holds a certificate instead of a shared secret.
  key.JWTData.Secret = "-----BEGIN CERTIFICATE-----\n" + base64::StdEncode(CertificateDer(rsa)) +
                       "\n-----END CERTIFICATE-----\n";
  ASSERT_TRUE(stores_->keys->UpdateSession("kid-rsa", key, 0, false));
  ExpectOutcome(Run({{"jwt_signing_method", "rsa"}},
                    Sign({{"alg", "RS256"}, {"kid", "kid-rsa"}}, claims, "", rsa)), 200, "",
                "certificate of the key");
  // Signer and key hold identical text, so the HMAC would match; the refusal shows that the kind
  // of material is checked before the signature.
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"kid", "kid-rsa"}}, claims, key.JWTData.Secret)),
                403, "Key not authorized:public key material cannot be an HMAC secret",
                "certificate as an HMAC secret");

  // With jwt_skip_kid the identity is the subject; an empty kid is looked up as it stands.
  ExpectOutcome(Run({{"jwt_signing_method", "hmac"}, {"jwt_skip_kid", true}},
                    Sign({{"alg", "HS256"}, {"kid", "nobody"}}, {{"sub", "kid-1"}}, "key-secret")),
                200, "", "skip kid");
  // The subject would lead to a key with the matching secret, so the refusal proves that an empty
  // kid does not fall back to the claims.
  ExpectOutcome(Run(api, Sign({{"alg", "HS256"}, {"kid", ""}}, {{"sub", "kid-1"}}, "key-secret")), 403,
                "Key not authorized:token invalid, key not found", "empty kid");
}

// Follows centralised sessions through creation, reuse, policy change and scope mapping. Later
// steps build on the session stored for alice, so their order matters.
TEST_F(JwtStep, CentralisedSessionsFollowPolicies) {
  // Different rates keep the policies distinct; "foreign" belongs to org2 and must not be usable
  // on this API.
  auto policy = [](double rate) { return user::Policy{.OrgID = "org1", .Rate = rate, .Per = 1}; };
  session::SetPolicies({{"p1", policy(1)}, {"p2", policy(2)}, {"p3", policy(3)},
                        {"p4", policy(4)}, {"foreign", user::Policy{.OrgID = "org2"}}});
  const Json api = {{"jwt_signing_method", "hmac"},
                    {"jwt_source", base64::StdEncode("s")},
                    {"jwt_default_policies", {"p1", "p2"}}};
  auto run = [&](const Json& extra, const Json& claims) {
    Json a = api;
    // A bare {} becomes a null Json, and merging a null patch would replace the entire definition
    // with null; the is_object test prevents that.
    if (extra.is_object()) a.merge_patch(extra);
    return Run(a, Sign({{"alg", "HS256"}}, claims, "s"));
  };
  const std::string id = CentralisedSessionId("org1", "alice", *config::Global());
  // Pins the id format under the global configuration used here: the organisation id followed by
  // the MD5 digits of the user id.
  EXPECT_EQ(id, "org1" + std::string("6384e2b2184bcbf58eccf10ca7a6563c"));

  // New session: the default policies, marked token-derived, written back.
  ExpectOutcome(run({}, {{"sub", "alice"}, {"exp", Now() + 50}}), 200, "", "new");
  // ASSERT stops the test here, because the following lines dereference the session.
  ASSERT_TRUE(context_.Session());
  EXPECT_EQ(context_.AuthToken(), id);
  EXPECT_EQ(context_.Session()->PolicyIDs(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(context_.Session()->TokenDerived);
  EXPECT_TRUE(context_.SessionUpdateScheduled());
  EXPECT_EQ(context_.Session()->MetaData["OrvJWTSessionID"], id);
  // The step only schedules the update, so the test writes the session itself to let the next Run
  // find it.
  ASSERT_TRUE(stores_->keys->UpdateSession(id, *context_.Session(), 0, false));

  // The same token again changes nothing; a later exp raises expires.
  ExpectOutcome(run({}, {{"sub", "alice"}, {"exp", Now() + 50}}), 200, "", "again");
  EXPECT_FALSE(context_.SessionUpdateScheduled());
  ExpectOutcome(run({}, {{"sub", "alice"}, {"exp", Now() + 500}}), 200, "", "later exp");
  // The stored session expires about 50 seconds from now, so an exp 500 seconds ahead raises it
  // and schedules a write.
  EXPECT_TRUE(context_.SessionUpdateScheduled());

  // A policy claim names the base policy.
  ExpectOutcome(run({{"jwt_policy_field_name", "pol"}}, {{"sub", "alice"}, {"pol", "p3"}}), 200, "",
                "policy claim");
  // The stored list {p1, p2} lacks the claimed base p3, so it is replaced as a whole. The defaults
  // are not added, because the base came from the token.
  EXPECT_EQ(context_.Session()->PolicyIDs(), (std::vector<std::string>{"p3"}));
  // bob has no stored session, so this goes through creation, where the policy's organisation is
  // enforced.
  ExpectOutcome(run({{"jwt_policy_field_name", "pol"}}, {{"sub", "bob"}, {"pol", "foreign"}}), 403,
                "key not authorized: no matching policy", "policy of another organisation");

  // Scope mapping replaces the defaults; nothing mapped refuses.
  const Json scoped = {{"jwt_scope_to_policy_mapping", {{"read", "p4"}}}};
  ExpectOutcome(run(scoped, {{"sub", "carol"}, {"scope", "read write"}}), 200, "", "scope");
  // "read" maps to p4 and "write" to nothing; one mapped item is enough, and the unmapped one is
  // merely logged.
  EXPECT_EQ(context_.Session()->PolicyIDs(), (std::vector<std::string>{"p4"}));
  ExpectOutcome(run(scoped, {{"sub", "carol"}, {"scope", "write"}}), 403,
                "key not authorized: no matching policy found in scope claim", "scope unmapped");
  ExpectOutcome(run(scoped, {{"sub", "carol"}, {"scope", Json::array({"read"})}}), 200, "",
                "scope as a list is ignored");
  // A scope that is not a string counts as absent, so the mapping is skipped and both defaults
  // remain.
  EXPECT_EQ(context_.Session()->PolicyIDs(), (std::vector<std::string>{"p1", "p2"}));

  // No identity, no policy at all.
  ExpectOutcome(run({}, {{"name", "x"}}), 403, "no suitable claims for user ID were found", "no sub");
  // A null in a merge patch removes the member, which leaves the API without default policies and
  // the token without a base policy.
  ExpectOutcome(run({{"jwt_default_policies", nullptr}}, {{"sub", "dave"}}), 403,
                "key not authorized: no matching policy found", "no policy");

  // A token-derived session is never a key a JWT's kid may name.
  ExpectOutcome(Run({{"jwt_signing_method", "hmac"}}, Sign({{"alg", "HS256"}, {"kid", id}}, Json::object(), "")),
                403, "Key not authorized:token invalid, key not found", "derived session as a key");
}

// On the I/O thread the step reads only cached sessions and kept key sets; anything else it
// leaves to a worker, and once a worker has read it, the I/O thread answers alone.
TEST_F(JwtStep, OnTheIoThreadOnlyWhatIsCached) {
  session::SetPolicies({{"p1", user::Policy{.OrgID = "org1"}}});
  user::SessionState key;
  key.OrgID = "org1";
  key.JWTData.Secret = "key-secret";
  ASSERT_TRUE(stores_->keys->UpdateSession("kid-io", key, 0, false));
  const Json one_to_one = {{"jwt_signing_method", "hmac"}};
  // The subject "x" plays no part here, since the string kid decides which key is looked up.
  const std::string by_key = Sign({{"alg", "HS256"}, {"kid", "kid-io"}}, {{"sub", "x"}}, "key-secret");

  auto rsa = MakeKey("RSA", nullptr, 2048);
  test_support::HttpStub keys;
  keys.On("GET", "/jwks",
          {.body = record::DumpJson(Json{{"keys", {{{"kid", "r1"}, {"kty", "RSA"},
                                                    {"x5c", {base64::StdEncode(CertificateDer(rsa))}}}}}})});
  const Json key_set = {{"jwt_signing_method", "rsa"}, {"jwt_source", keys.url() + "/jwks"},
                        {"jwt_default_policies", {"p1"}}};
  // This token takes the other path: its key comes from the key set and its session is derived
  // from the subject, so two separate lookups can block.
  const std::string by_set = Sign({{"alg", "RS256"}, {"kid", "r1"}}, {{"sub", "io-user"}}, "", rsa);

  // The rows depend on their order, because each one finds the caches as the previous rows left
  // them. The API and token are references to the locals above, which outlive the table.
  struct Case {
    const char* name;
    bool may_block;
    const Json& api;
    const std::string& token;
    int code;
  } cases[] = {
      {"key session not cached", false, one_to_one, by_key, kWouldBlockCase},
      {"key session read by a worker", true, one_to_one, by_key, 200},
      {"key session cached", false, one_to_one, by_key, 200},
      {"key set never fetched", false, key_set, by_set, kWouldBlockCase},
      {"key set fetched by a worker", true, key_set, by_set, 200},
      // The key set is kept now; the user's session is not stored yet.
      {"derived session not cached", false, key_set, by_set, kWouldBlockCase},
  };
  for (const auto& c : cases) {
    may_block_ = c.may_block;
    // WouldBlock carries no error text, so the same empty string fits the blocked and the
    // successful rows.
    ExpectOutcome(Run(c.api, c.token), c.code, "", c.name);
  }
  // The worker's row made the one request. The I/O thread neither fetched the set before it nor
  // asked again afterwards.
  EXPECT_EQ(keys.Hits("/jwks"), 1);

  // Stored and read once by a worker, the derived session and the kept set serve the I/O thread.
  may_block_ = true;
  ExpectOutcome(Run(key_set, by_set), 200, "", "derived session made by a worker");
  ASSERT_TRUE(context_.Session());
  // For a centralised session the auth token is the session id, so this stores the session where
  // the next lookup searches for it.
  ASSERT_TRUE(stores_->keys->UpdateSession(context_.AuthToken(), *context_.Session(), 0, false));
  may_block_ = true;
  ExpectOutcome(Run(key_set, by_set), 200, "", "derived session read by a worker");
  // The worker's run above loaded the stored session into the cache, so this run on the I/O thread
  // needs neither Redis nor the key-set server.
  may_block_ = false;
  ExpectOutcome(Run(key_set, by_set), 200, "", "derived session cached");
  EXPECT_EQ(keys.Hits("/jwks"), 1);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::tokenauth
