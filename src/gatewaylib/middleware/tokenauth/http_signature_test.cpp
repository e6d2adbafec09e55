/*
 * Tests HTTP-signature checking from the credential parser up to the whole middleware step. The
 * first tests call the parsing and signing functions directly with fixed inputs, a known HMAC
 * value and freshly made RSA keys. The HttpSignatureStep fixture stores three keys through a Redis
 * test server, and its Run method sends one request through a new step, leaving the request
 * context for the test to inspect. Session caching carries over between runs within a test, so the
 * order of cases matters where the I/O thread is imitated.
 */
#include "gatewaylib/middleware/tokenauth/http_signature.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <ctime>

#include "tests/support/gatewaylib/key_store_over_redis.hpp"
#include "gatewaylib/middleware/tokenauth/http_signature_fields.hpp"
#include "gatewaylib/middleware/tokenauth/http_signature_string.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

using test_support::CaseCode;
using test_support::kWouldBlockCase;

// Writes the date form that CheckClockSkew parses. gmtime_r makes the fixed "GMT" true in any
// local zone, and the 29 characters plus the end mark fit the buffer.
std::string HttpDate(std::time_t when) {
  char text[64];
  std::tm tm{};
  gmtime_r(&when, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// Runs StripSignature and GetFieldValues in turn, as a credential from a header needs. A lone
// quote may still pair with a later one: keyId="k,signature="x reads as the key id `k,signature=`,
// and the trailing x is a name without a value and is dropped.
TEST(HttpSignatureFields, CredentialParsing) {
  struct Case {
    const char* name;
    std::string text;
    // When false, the remaining members are left empty and are not compared.
    bool ok;
    std::string key_id, algorithm, signature;
    std::vector<std::string> headers;
  } cases[] = {
      {"full", R"(Signature keyId="k1",algorithm="hmac-sha256",headers="(request-target) date",signature="abc%3D")",
       true, "k1", "hmac-sha256", "abc%3D", {"(request-target)", "date"}},
      {"no prefix, any case, no headers", R"(KEYID="k2", signature="s")", true, "k2", "", "s", {"date"}},
      {"bare word and escapes", R"(signature keyId=k3,signature="a\"b")", true, "k3", "", "a\"b", {"date"}},
      {"duplicate: the later wins", R"(keyId="a",keyId="b")", true, "b", "", "", {"date"}},
      {"unknown parameter", R"(keyId="k",foo="x")", false},
      {"unquoted value with a dash", R"(keyId="k",algorithm=hmac-sha1)", false},
      {"unbalanced quotes", R"(keyId="k,signature=x)", false},
      {"quotes paired across parameters", R"(keyId="k,signature="x)", true, "k,signature=", "", "", {"date"}},
      {"bad escape", R"(keyId="k\q")", false},
  };
  for (const auto& c : cases) {
    auto got = GetFieldValues(StripSignature(c.text));
    // ASSERT rather than EXPECT, because the lines below read the result and a failed parse has no
    // value to read.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(got->KeyID, c.key_id) << c.name;
    EXPECT_EQ(got->Algorthm, c.algorithm) << c.name;
    EXPECT_EQ(got->Signature, c.signature) << c.name;
    EXPECT_EQ(got->Headers, c.headers) << c.name;
  }
  EXPECT_EQ(GetFieldValues(R"(a="1",b="2")").error().message,
            "Header key is not valid, not in allowed parameter list");
}

TEST(HttpSignatureString, LinesEncodingAndSkew) {
  platform::http::Request request;
  request.method = "POST";
  request.headers.Set("Date", "Tue, 07 Jun 2011 20:51:35 GMT");
  request.headers.Set("X-Custom", "  v1 ");
  // Covers three rules at once: " Date" is trimmed and lower-cased, the blanks around v1 are
  // removed, and a header that was never set still gets its line.
  EXPECT_EQ(SignatureString(request, {"(request-target)", " Date", "x-custom", "absent"}, "/foo/bar"),
            "(request-target): post /foo/bar\ndate: Tue, 07 Jun 2011 20:51:35 GMT\nx-custom: v1\n"
            "absent: ");
  // The Date header is still set here, so the next check shows that X-Aux-Date takes its place, in
  // the name as well as the value.
  request.headers.Set("X-Aux-Date", "aux");
  EXPECT_EQ(SignatureString(request, {"date"}, "/"), "x-aux-date: aux");
  EXPECT_EQ(SignatureString(platform::http::Request(), {"date"}, "/"), ": ");

  // HMAC-SHA1 of "" under "key" is f42bb0ee...; base64 "9Cuw7rAY671Fl65yE3EexgdghD8=".
  EXPECT_EQ(*HmacEncodedSignature("", "key", "anything"), "9Cuw7rAY671Fl65yE3EexgdghD8%3D");
  // The secret is checked before the algorithm is chosen, so a valid algorithm name does not help.
  EXPECT_EQ(HmacEncodedSignature("x", "", "hmac-sha256").error().message, "Hmac secret is empty");
  bool found = false;
  // The middle escape already has an upper-case digit and stays as it is, while the two around it
  // are changed.
  EXPECT_EQ(UpperCaseEscapes("a%2bb%2Fc%3d", found), "a%2Bb%2Fc%3D");
  EXPECT_TRUE(found);

  // A fixed clock makes the cases repeatable. The date five seconds earlier differs by 5000 ms,
  // beyond a skew of 1000 but accepted with a skew of 0. The +01 date is the same instant written
  // an hour later.
  const std::int64_t now_ms = 1307479895000;  // Tue, 07 Jun 2011 20:51:35 GMT
  struct Case {
    const char* date;
    double skew_ms;
    bool ok;
  } cases[] = {
      {"Tue, 07 Jun 2011 20:51:35 GMT", 1000, true},
      {"Tue, 07 Jun 2011 20:51:30 GMT", 1000, false},
      {"Tue, 07 Jun 2011 20:51:30 GMT", 0, true},
      {"Tue, 07 Jun 2011 21:51:35 +01", 1000, true},
      {"", 0, false},
      {"2011-06-07T20:51:35Z", 0, false},
  };
  // The two unparsable dates fail even with a skew of 0, because parsing comes before the limit is
  // looked at.
  for (const auto& c : cases) EXPECT_EQ(CheckClockSkew(c.date, c.skew_ms, now_ms), c.ok) << c.date;
}

// Only the SHA-256 signature over the same text may pass. The other calls change one thing each:
// the digest, the text, or the signature, which in the last call is not base64 at all.
TEST(HttpSignatureString, RsaAlwaysSha256) {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}),
                                EVP_PKEY_free);
  auto sign = [&](const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, md, nullptr, key.get());
    std::size_t len = 0;
    const std::string text = "date: x";
    // The first call, with a null buffer, only asks for the signature's size. The second one signs
    // into a buffer of that size.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return base64::StdEncode(sig);
  };
  EXPECT_TRUE(ValidateRsaEncodedSignature("date: x", key.get(), sign(EVP_sha256())));
  EXPECT_FALSE(ValidateRsaEncodedSignature("date: x", key.get(), sign(EVP_sha512())));
  EXPECT_FALSE(ValidateRsaEncodedSignature("date: y", key.get(), sign(EVP_sha256())));
  EXPECT_FALSE(ValidateRsaEncodedSignature("date: x", key.get(), "***"));
}

// Each test gets its own fixture object, so settings such as `may_block_` and `public_keys_` start
// again from their defaults.
class HttpSignatureStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session cache is reached through a global function and outlives a fixture. Without the
    // flush, a key cached by an earlier test could be served here, and the I/O thread test would
    // not see its first miss.
    session::SessionCache().Flush();
    auto stores = test_support::KeyStoresOver(redis_);
    user::SessionState key;
    key.HMACEnabled = true;
    key.HmacSecret = "s3cr";
    EXPECT_TRUE(stores->keys->UpdateSession("key1", key, 0, false));
    // `key` is reused with the same secret and HMACEnabled still set, so "derived" differs from
    // "key1" only in this flag and its refusal can be put down to it.
    key.TokenDerived = true;
    EXPECT_TRUE(stores->keys->UpdateSession("derived", key, 0, false));
    // Starting from an empty session keeps the HMAC settings and the derived flag out of the RSA
    // key.
    key = user::SessionState();
    key.EnableHTTPSignatureValidation = true;
    key.RSACertificateId = "cert-1";
    EXPECT_TRUE(stores->keys->UpdateSession("rsa-key", key, 0, false));
    stores_ = stores;
  }
  Outcome Run(const Json& extra, const std::vector<std::pair<std::string, std::string>>& headers) {
    Json d = {{"api_id", "api-1"}, {"enable_signature_checking", true},
              {"proxy", {{"listen_path", "/a/"}}}};
    // The patch adds to or replaces parts of the base definition, so a case names just the
    // settings it is about; an empty object leaves the base as it is.
    d.merge_patch(extra);
    api_.spec = test_support::SpecFromJson(d);
    api_.stores = stores_;
    platform::http::Request request;
    request.method = "GET";
    request.path = "/a/b";
    for (const auto& [name, value] : headers) request.headers.Set(name, value);
    platform::http::Response response;
    // A fresh context for each run keeps the token or session of an earlier run from satisfying a
    // later check. It is a member so that tests can read it after Run returns, when the request
    // and response are gone.
    context_ = ctx::RequestContext();
    Exchange x{request, response, context_, api_};
    x.may_block = may_block_;
    // The step is built anew with the current `public_keys_`, so a test has to set the lookup
    // before calling Run.
    return HTTPSignatureValidationMiddleware(public_keys_).ProcessRequest(x, Json());
  }
  // The credential signing `lines` with the secret.
  static std::string Credential(const std::string& key_id, const std::string& algorithm,
                                const std::string& headers, const std::string& lines,
                                const std::string& secret = "s3cr") {
    // The signature comes from the same encoder that is tested against a fixed value above.
    // `lines` must match what SignatureString builds for the request, byte for byte, and the
    // secret must not be empty because the result is dereferenced unchecked.
    return "Signature keyId=\"" + key_id + "\",algorithm=\"" + algorithm + "\",headers=\"" +
           headers + "\",signature=\"" + *HmacEncodedSignature(lines, secret, algorithm) + "\"";
  }
  // Declared before `stores_` and `api_`, so the server is destroyed after them, as members go in
  // reverse order.
  test_support::RedisServer redis_;
  std::shared_ptr<const NodeStores> stores_;
  ApiContext api_;
  ctx::RequestContext context_;
  PublicKeyLookup public_keys_;
  bool may_block_ = true;  // false: the step runs as on the I/O thread
};

TEST_F(HttpSignatureStep, RsaWithTheKeysCertificate) {
  std::shared_ptr<EVP_PKEY> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), EVP_PKEY_free);
  std::shared_ptr<EVP_PKEY> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  // The lookup captures this variable by reference, so assigning `held` later swaps the
  // certificate's key without building a new lookup.
  std::shared_ptr<EVP_PKEY> held = rsa;
  public_keys_ = [&](const std::string& id) { return id == "cert-1" ? held : nullptr; };
  const std::string date = HttpDate(std::time(nullptr));
  // The credential below names no headers, which means the date alone, so this single line is the
  // whole signing string.
  const std::string lines = "date: " + date;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, rsa.get());
  std::size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
  EVP_MD_CTX_free(ctx);
  // Clients sign "rsa-sha512" with SHA-256 too.
  const std::string credential = "Signature keyId=\"rsa-key\",algorithm=\"rsa-sha512\",signature=\"" +
                                 base64::StdEncode(sig) + "\"";
  // The signature travels as plain base64, without the query escaping that HMAC signatures get.
  auto got = Run(Json::object(), {{"Authorization", credential}, {"Date", date}});
  EXPECT_EQ(CaseCode(got), 200) << got.error.value_or("");
  EXPECT_EQ(context_.AuthToken(), "rsa-key");
  // The same signature with another date fails because the signing string has changed. No skew is
  // configured, so the age of the date is not the reason.
  got = Run(Json::object(), {{"Authorization", credential}, {"Date", "Tue, 07 Jun 2011 20:51:35 GMT"}});
  EXPECT_EQ(CaseCode(got), 400);
  // The credential is the one accepted above, so the 500 comes from the kind of key alone. It is a
  // 500 and not a 400, since the stored certificate is at fault and not the request.
  held = ec;
  got = Run(Json::object(), {{"Authorization", credential}, {"Date", date}});
  EXPECT_EQ(CaseCode(got), 500);
  EXPECT_EQ(got.error.value_or(""), "Certificate doesn't contain RSA Public key");
}

TEST_F(HttpSignatureStep, Answers) {
  const std::string date = HttpDate(std::time(nullptr));
  const std::string lines = "(request-target): get /a/b\ndate: " + date;
  // This credential is the base for several cases, which change the headers, the API settings or
  // the credential's text around it.
  const std::string good = Credential("key1", "hmac-sha256", "(request-target) date", lines);
  std::string lower = good;
  // Lower-cases the second digit of the %2B and %2F escapes and leaves the closing %3D alone, so a
  // signature may mix both styles. If the digest's base64 has no "+" or "/", `lower` equals
  // `good`.
  for (std::size_t at = lower.find("%2"); at != std::string::npos; at = lower.find("%2", at + 1)) {
    lower[at + 2] = static_cast<char>(std::tolower(lower[at + 2]));
  }
  // Each 400 in the table expects this one text, so the answer does not tell an unknown key from a
  // wrong secret or an old date.
  const std::string bad = "Authorization field missing, malformed or invalid";
  // Most refusals differ from an accepted request in one point. The old date beyond the skew is
  // correctly signed, so only the clock check can refuse it. The duplicate case appends a second
  // keyId, which replaces key1 with an unknown key. The huge case is 100000 quotes, which read as
  // 50000 empty literals; paired up, they give a parameter named by an empty literal, which is not
  // in the allowed list.
  struct Case {
    const char* name;
    Json api;
    std::vector<std::pair<std::string, std::string>> headers;
    int code;
    std::string error;
  } cases[] = {
      {"good", Json::object(), {{"Authorization", good}, {"Date", date}}, 200, ""},
      {"no date", Json::object(), {{"Authorization", good}}, 400, bad},
      {"no credential", Json::object(), {{"Date", date}}, 400, bad},
      {"old date beyond the skew", {{"hmac_allowed_clock_skew", 1000}},
       {{"Authorization", Credential("key1", "hmac-sha256", "date", "date: Tue, 07 Jun 2011 20:51:35 GMT")},
        {"Date", "Tue, 07 Jun 2011 20:51:35 GMT"}}, 400, bad},
      {"old date, skew 0", Json::object(),
       {{"Authorization", Credential("key1", "hmac-sha1", "date", "date: Tue, 07 Jun 2011 20:51:35 GMT")},
        {"Date", "Tue, 07 Jun 2011 20:51:35 GMT"}}, 200, ""},
      {"lower-case escapes", Json::object(), {{"Authorization", lower}, {"Date", date}}, 200, ""},
      {"wrong secret", Json::object(),
       {{"Authorization", Credential("key1", "hmac-sha256", "(request-target) date", lines, "x")},
        {"Date", date}}, 400, bad},
      {"algorithm not allowed", {{"hmac_allowed_algorithms", {"hmac-sha512"}}},
       {{"Authorization", good}, {"Date", date}}, 400, bad},
      {"unknown key", Json::object(),
       {{"Authorization", Credential("nobody", "hmac-sha256", "date", "date: " + date)}, {"Date", date}},
       400, bad},
      {"token-derived session", Json::object(),
       {{"Authorization", Credential("derived", "hmac-sha256", "date", "date: " + date)}, {"Date", date}},
       400, bad},
      {"duplicate parameters", Json::object(),
       {{"Authorization", good + ",keyId=\"nobody\""}, {"Date", date}}, 400, bad},
      {"unbalanced quotes", Json::object(),
       {{"Authorization", "Signature keyId=\"key1,signature=\"x"}, {"Date", date}}, 400, bad},
      {"huge", Json::object(), {{"Authorization", std::string(100000, '"')}, {"Date", date}}, 400, bad},
      {"rsa without the certificate", Json::object(),
       {{"Authorization", "Signature keyId=\"rsa-key\",algorithm=\"rsa-sha256\",signature=\"eA==\""},
        {"Date", date}}, 500, "Certificate not found"},
  };
  for (const auto& c : cases) {
    // `public_keys_` stays null in this test, which is what gives the RSA case its "Certificate
    // not found".
    auto got = Run(c.api, c.headers);
    EXPECT_EQ(CaseCode(got), c.code) << c.name << ": " << got.error.value_or("");
    EXPECT_EQ(got.error.value_or(""), c.error) << c.name;
  }
  Run(Json::object(), {{"Authorization", good}, {"Date", date}});
  EXPECT_EQ(context_.AuthToken(), "key1");
  // With the base identity assigned to another authentication method, the step must leave the
  // session unbound. Because Run starts from a new context, a null session here shows that the
  // step did not set it.
  Run({{"base_identity_provided_by", "auth_token"}}, {{"Authorization", good}, {"Date", date}});
  EXPECT_EQ(context_.Session(), nullptr);
}

// On the I/O thread the step reads only cached key sessions, and leaves RSA signatures, whose
// certificate is read from the store, to a worker.
TEST_F(HttpSignatureStep, OnTheIoThreadOnlyCachedHmacKeys) {
  // Counts the lookups, so the test can tell a certificate that was never asked for from one that
  // was asked for and not found.
  int certificate_reads = 0;
  public_keys_ = [&](const std::string&) {
    ++certificate_reads;
    return std::shared_ptr<EVP_PKEY>();
  };
  // One date serves all the cases, so the HMAC credential stays valid however often it is sent.
  const std::string date = HttpDate(std::time(nullptr));
  const std::string hmac = Credential("key1", "hmac-sha256", "date", "date: " + date);
  const std::string rsa = "Signature keyId=\"rsa-key\",algorithm=\"rsa-sha256\",signature=\"eA==\"";
  // The order is part of the test. The first HMAC case finds nothing cached and must not block,
  // the second may block and loads the session, and the third then succeeds without blocking
  // because the second left the session in the cache.
  struct Case {
    const char* name;
    bool may_block;
    std::string credential;
    int code;
  } cases[] = {
      {"hmac key not cached", false, hmac, kWouldBlockCase},
      {"hmac key read by a worker", true, hmac, 200},
      {"hmac key cached", false, hmac, 200},
      {"rsa", false, rsa, kWouldBlockCase},
      {"rsa on a worker", true, rsa, 500},
  };
  for (const auto& c : cases) {
    // Run copies this into the exchange, so it has to be set before each call.
    may_block_ = c.may_block;
    auto got = Run(Json::object(), {{"Authorization", c.credential}, {"Date", date}});
    EXPECT_EQ(CaseCode(got), c.code) << c.name << ": " << got.error.value_or("");
  }
  // The one lookup belongs to the worker case, where the null key gives the 500. A count of 2
  // would mean that the I/O thread had read the certificate too.
  EXPECT_EQ(certificate_reads, 1);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::tokenauth
