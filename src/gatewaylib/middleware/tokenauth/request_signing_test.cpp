/*
 * Runs the signing step on built requests and checks the credential it writes. The fixture turns
 * JSON settings into an API definition, runs the step and returns the outcome with the changed
 * request. HMAC results are compared with a signature computed here over a signing string written
 * out by hand, while the RSA result is verified with the key itself. The last test goes through
 * the refusals and checks that no credential is left behind.
 */
#include "gatewaylib/middleware/tokenauth/request_signing.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

using test_support::CaseCode;

// The expected HMAC signature is base64 and then query-escaped, so "+", "/" and "=" become "%2B",
// "%2F" and "%3D". The 32 bytes of SHA-256 give 44 base64 characters ending in one "=", so the
// escaped form always differs from the plain one.
std::string Sha256Hmac(std::string_view secret, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return percent::QueryEscape(base64::StdEncode(std::string_view(reinterpret_cast<char*>(mac), len)));
}

// Run takes its request by value, so the changed copy has to be handed back beside the outcome.
struct Signed {
  Outcome outcome;
  platform::http::Request request;  // as it goes upstream
};

// The key lookup reads rsa_ at the time of the call, so a test can swap the key before Run.
class OutboundSigning : public ::testing::Test {
 protected:
  // The step over an API with listen path /api/ and these request_signing settings.
  Signed Run(const Json& signing, platform::http::Request request, const Json& extra = Json::object(),
             const std::optional<std::string>& rewrite = std::nullopt) {
    Json d = {{"api_id", "api-1"}, {"org_id", "org1"}, {"use_keyless", true},
              {"proxy", {{"listen_path", "/api/"}}}, {"request_signing", signing}};
    d["request_signing"]["is_enabled"] = true;
    // A merge patch joins nested objects: an extra proxy object holding only strip_listen_path
    // keeps the listen path "/api/".
    d.merge_patch(extra);
    api_.spec = test_support::SpecFromJson(d);
    ctx::RequestContext context;
    if (rewrite) context.ctxSetURLRewriteTarget(*rewrite);
    RequestSigning step([this](const std::string& id) {
      // Any other id acts as a certificate that is not stored.
      return id == "cert-1" ? rsa_ : nullptr;
    });
    Outcome got = test_support::RunStepIn(step, api_, request, context);
    return {got, request};
  }
  static platform::http::Request Get(const std::string& path, const std::string& query = "") {
    auto r = test_support::MakeRequest("GET", query.empty() ? path : path + "?" + query);
    // A fixed Date keeps the step from adding the current time, so the signing strings can be
    // written out in full.
    r.headers.Set("Date", "Mon, 02 Jan 2006 15:04:05 GMT");
    return r;
  }
  ApiContext api_;
  // GoogleTest builds a new fixture for each test, so each gets a fresh key and a swap does not
  // leak into the next.
  std::shared_ptr<EVP_PKEY> rsa_{EVP_RSA_gen(2048), EVP_PKEY_free};
};

// Covers the configured header list and the three sources of the request path: as received, with
// the listen path stripped, and from a rewrite target. The cases listing "X-Missing" keep no name
// and so fall back to "(request-target) date", which brings the path into the signing string.
TEST_F(OutboundSigning, HmacCredentialOverTheListedHeaders) {
  const Json hmac = {{"secret", "s3cr"}, {"key_id", "gw"}, {"algorithm", "hmac-sha256"}};
  struct Case {
    const char* name;
    Json header_list;
    Json api;
    std::optional<std::string> rewrite;
    std::string path, query;
    std::string headers;         // the credential's headers parameter
    std::string signing_string;  // what the signature is made over
  } cases[] = {
      {"listed header present", {"X-Custom"}, Json::object(), std::nullopt, "/api/items", "",
       "X-Custom", "x-custom: v1"},
      {"listed header missing", {"X-Missing"}, Json::object(), std::nullopt, "/api/items", "",
       "(request-target) date",
       "(request-target): get /api/items\ndate: Mon, 02 Jan 2006 15:04:05 GMT"},
      {"listen path stripped, query kept", {"X-Missing"}, {{"proxy", {{"strip_listen_path", true}}}},
       std::nullopt, "/api/items", "x=1", "(request-target) date",
       "(request-target): get /items?x=1\ndate: Mon, 02 Jan 2006 15:04:05 GMT"},
      {"after a rewrite", {"X-Missing"}, Json::object(), "orv://other/p?q=1", "/api/items", "",
       "(request-target) date",
       "(request-target): get /p?q=1\ndate: Mon, 02 Jan 2006 15:04:05 GMT"},
  };
  for (const auto& c : cases) {
    Json signing = hmac;
    signing["header_list"] = c.header_list;
    auto request = Get(c.path, c.query);
    // Present in every case but signed only where it is listed, since a configured list leaves out
    // other headers.
    request.headers.Set("X-Custom", "v1");
    auto got = Run(signing, request, c.api, c.rewrite);
    ASSERT_EQ(CaseCode(got.outcome), 200) << c.name << ": " << got.outcome.error.value_or("");
    EXPECT_EQ(got.request.headers.Get("Authorization"),
              "Signature keyId=\"gw\",algorithm=\"hmac-sha256\",headers=\"" + c.headers +
                  "\",signature=\"" + Sha256Hmac("s3cr", c.signing_string) + "\"")
        << c.name;
  }
}

// Covers the empty header list. Host and X-Forwarded-For are left out as set by the proxy,
// Keep-Alive and Connection as hop-by-hop, and X-Hop because Connection names it. That leaves
// X-Aux-Date and Accept, in the order they were set.
TEST_F(OutboundSigning, EmptyListSignsOnlyWhatTheUpstreamGetsAsItStands) {
  auto request = Get("/api/items");
  // Removes the Date that Get sets, so the step has to add one and list it last.
  request.headers.Del("Date");
  request.headers.Set("Host", "gw.example");
  request.headers.Set("Connection", "keep-alive, X-Hop");
  request.headers.Set("X-Hop", "1");
  request.headers.Set("Keep-Alive", "timeout=5");
  request.headers.Set("X-Forwarded-For", "10.0.0.1");
  request.headers.Set("X-Aux-Date", "Tue, 03 Jan 2006 10:00:00 GMT");
  request.headers.Set("Accept", "*/*");
  auto got = Run({{"secret", "s3cr"}, {"key_id", "gw"}, {"algorithm", "hmac-sha256"},
                  {"signature_header", "x-signature"}},
                 request);
  ASSERT_EQ(CaseCode(got.outcome), 200) << got.outcome.error.value_or("");
  EXPECT_FALSE(got.request.headers.Get("Date").empty()) << "a Date is added";
  // With a configured signature header the credential goes there and Authorization stays unset.
  EXPECT_TRUE(got.request.headers.Get("Authorization").empty());
  const std::string credential(got.request.headers.Get("X-Signature"));
  EXPECT_NE(credential.find("headers=\"(request-target) x-aux-date accept date\""),
            std::string::npos)
      << credential;
  // The last line belongs to the listed name "date", yet it is expected to carry X-Aux-Date and
  // its value. This also makes the string independent of the Date added at run time.
  const std::string signing_string =
      "(request-target): get /api/items\nx-aux-date: Tue, 03 Jan 2006 10:00:00 GMT\naccept: "
      "*/*\nx-aux-date: Tue, 03 Jan 2006 10:00:00 GMT";
  EXPECT_NE(credential.find("signature=\"" + Sha256Hmac("s3cr", signing_string) + "\""),
            std::string::npos)
      << credential;
}

TEST_F(OutboundSigning, RsaSignsThePlainBase64DigestSignature) {
  auto got = Run({{"certificate_id", "cert-1"}, {"key_id", "gw"}, {"algorithm", "rsa-sha256"},
                  {"header_list", {"X-Missing"}}},
                 Get("/api/items"));
  ASSERT_EQ(CaseCode(got.outcome), 200) << got.outcome.error.value_or("");
  const std::string credential(got.request.headers.Get("Authorization"));
  const std::string prefix =
      "Signature keyId=\"gw\",algorithm=\"rsa-sha256\",headers=\"(request-target) date\",signature=\"";
  ASSERT_TRUE(credential.starts_with(prefix)) << credential;
  // The length leaves out the prefix and one more character, the closing quote of the signature
  // parameter.
  auto signature = base64::StdDecode(credential.substr(prefix.size(), credential.size() - prefix.size() - 1));
  ASSERT_TRUE(signature) << "plain base64, not query-escaped";
  const std::string signed_text =
      "(request-target): get /api/items\ndate: Mon, 02 Jan 2006 15:04:05 GMT";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // RSA signatures are randomised in some paddings, so the test verifies instead of comparing
  // text. The default padding for RSA here is PKCS#1 v1.5, the one the step sets.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, rsa_.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                             signature->size(),
                             reinterpret_cast<const unsigned char*>(signed_text.data()),
                             signed_text.size()),
            1);
}

// The cases follow the order of the checks in ProcessRequest, each passing the earlier ones. An
// RSA algorithm with only a secret gets past the first check and fails for want of a certificate
// id; an HMAC algorithm with only a certificate id fails later, on the empty secret.
TEST_F(OutboundSigning, RefusesIncompleteOrUnsupportedSettings) {
  std::shared_ptr<EVP_PKEY> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  struct Case {
    Json signing;
    Json api;
    std::string error;
  } cases[] = {
      {{{"key_id", "gw"}, {"algorithm", "hmac-sha256"}}, Json::object(),
       "Fields required for signing the request are missing"},
      {{{"secret", "s"}, {"key_id", "gw"}, {"algorithm", "hmac-md5"}}, Json::object(),
       "Request signing algorithm is not supported"},
      {{{"secret", "s"}, {"key_id", "gw"}, {"algorithm", "hmac-sha1"}},
       {{"hmac_allowed_algorithms", {"hmac-sha256"}}}, "Request signing algorithm is not supported"},
      {{{"secret", "s"}, {"key_id", "gw"}, {"algorithm", "rsa-sha256"}}, Json::object(),
       "CertificateID is empty"},
      {{{"certificate_id", "nope"}, {"key_id", "gw"}, {"algorithm", "rsa-sha256"}}, Json::object(),
       "Certificate not found"},
      {{{"certificate_id", "cert-1"}, {"key_id", "gw"}, {"algorithm", "hmac-sha256"}},
       Json::object(), "Hmac secret is empty"},
  };
  for (const auto& c : cases) {
    auto got = Run(c.signing, Get("/api/"), c.api);
    EXPECT_EQ(CaseCode(got.outcome), 500) << c.error;
    EXPECT_EQ(got.outcome.error.value_or(""), c.error);
    // A refusal must not leave a partial credential on the request.
    EXPECT_TRUE(got.request.headers.Get("Authorization").empty()) << c.error;
  }
  // "cert-1" now resolves to an EC key, so the lookup succeeds and the key type check is what
  // refuses it.
  rsa_ = ec;
  auto got = Run({{"certificate_id", "cert-1"}, {"key_id", "gw"}, {"algorithm", "rsa-sha256"}},
                 Get("/api/"));
  EXPECT_EQ(got.outcome.error.value_or(""), "Certificate does not contain RSA private key");
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::tokenauth
