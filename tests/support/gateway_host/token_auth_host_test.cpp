// JWT and HTTP-signature APIs as a node answers them: a request these steps let through goes
// on through the key checks to the upstream; everything they refuse is refused with their own
// answer.
#include <ctime>
#include <fstream>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

std::string B64Url(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string Hs256(const Json& header, const Json& claims, const std::string& secret) {
  const std::string input =
      B64Url(record::DumpJson(header)) + "." + B64Url(record::DumpJson(claims));
  return input + "." + B64Url(secure::HmacSha256(secret, input));
}

std::string HttpDate() {
  char text[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class TokenAuthHost : public GatewayHost {
 protected:
  void WriteKeyedApi(const std::string& id, const Json& extra) {
    Json api = {{"use_keyless", false}, {"org_id", "org1"}, {"disable_rate_limit", true},
                {"disable_quota", true}};
    api.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", api);
  }
  static void ExpectAnswer(const platform::curl::HttpResponse& got, int status,
                           const std::string& message, const std::string& name) {
    EXPECT_EQ(got.status, status) << name << ": " << got.body;
    EXPECT_NE(got.body.find(message), std::string::npos) << name << ": " << got.body;
  }
};

TEST_F(TokenAuthHost, JwtWithBase64HmacSecret) {
  const std::string policies = dir_.path() + "/policies.json";
  std::ofstream(policies) << R"({"p1": {"id": "p1", "org_id": "org1", "rate": 10, "per": 1,
                                  "access_rights": {"jwt": {"api_id": "jwt", "versions": ["Default"]}}}})";
  PatchConf({{"policies", {{"policy_source", "file"}, {"policy_record_name", policies}}}});
  WriteKeyedApi("jwt", {{"enable_jwt", true},
                        {"jwt_signing_method", "hmac"},
                        {"jwt_source", base64::StdEncode("s3cr3t")},
                        {"jwt_default_policies", {"p1"}},
                        {"jwt_expires_at_validation_skew", 99}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto call = [&](const std::string& token) {
    return Get(host.url() + "/jwt/", {{"Authorization", "Bearer " + token}});
  };
  ExpectAnswer(call(Hs256({{"alg", "HS256"}}, {{"sub", "u"}, {"exp", now - 100}}, "s3cr3t")), 401,
               "Key not authorized: token has expired", "expired");
  ExpectAnswer(call(B64Url(R"({"alg":"RS256"})") + "." + B64Url(R"({"sub":"u"})") + "." + B64Url("x")),
               403, "Key not authorized:Unexpected signing method: RS256 and not HMAC signature",
               "RS256");
  ExpectAnswer(call(B64Url(R"({"alg":"none"})") + "." + B64Url(R"({"sub":"u"})") + "."), 403,
               "Key not authorized:Unexpected signing method: none and not HMAC signature", "none");
  ExpectAnswer(call(Hs256({{"alg", "HS256"}}, {{"sub", "u"}}, "other")), 403,
               "Key not authorized:signature is invalid", "wrong secret");
  ExpectAnswer(Get(host.url() + "/jwt/"), 400, "Authorization field missing", "no token");
  EXPECT_EQ(upstream_.hits(), 0);

  // A valid token passes the step: its centralised session is written back, token-derived.
  const auto valid = call(Hs256({{"alg", "HS256"}}, {{"sub", "alice"}, {"exp", now + 600}}, "s3cr3t"));
  EXPECT_EQ(valid.status, 200) << valid.body;
  EXPECT_EQ(upstream_.hits(), 1);
  const std::string keys = redis_.Command({"KEYS", "apikey-*"});
  const auto begin = keys.find("apikey-");
  ASSERT_NE(begin, std::string::npos) << keys;
  const auto end = keys.find_first_of("\n ", begin);
  const std::string stored = redis_.Command({"GET", keys.substr(begin, end - begin)});
  EXPECT_NE(stored.find(R"("token_derived":true)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("alias":"alice")"), std::string::npos) << stored;
}

TEST_F(TokenAuthHost, HttpSignatureNeedsItsDate) {
  WriteKeyedApi("sig", {{"enable_signature_checking", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  platform::curl::HttpRequest request;
  request.url = host.control_url() + "/orv/keys/key1";
  request.method = "POST";
  request.headers = {{"X-Orv-Authorization", "test-secret"}};
  request.body = R"({"org_id": "org1", "hmac_enabled": true, "hmac_string": "s3cr",
                     "access_rights": {"sig": {"api_id": "sig", "versions": ["Default"]}}})";
  request.no_proxy = true;
  auto made = platform::curl::Perform(request);
  ASSERT_TRUE(made && made->status == 200) << (made ? made->body : made.error().message);

  const std::string date = HttpDate();
  const std::string lines = "(request-target): get /sig/\ndate: " + date;
  const std::string signature =
      percent::QueryEscape(base64::StdEncode(secure::HmacSha256("s3cr", lines)));
  const std::string credential = R"(Signature keyId="key1",algorithm="hmac-sha256",)"
                                 R"(headers="(request-target) date",signature=")" +
                                 signature + "\"";
  ExpectAnswer(Get(host.url() + "/sig/", {{"Authorization", credential}}), 400,
               "Authorization field missing, malformed or invalid", "no date");
  const auto signed_now = Get(host.url() + "/sig/", {{"Authorization", credential}, {"Date", date}});
  EXPECT_EQ(signed_now.status, 200) << "signed with a current date: " << signed_now.body;
  ExpectAnswer(Get(host.url() + "/sig/",
                   {{"Authorization", "Signature keyId=\"key1\",keyId=\"x\",signature=\"" + signature + "\""},
                    {"Date", date}}),
               400, "Authorization field missing, malformed or invalid", "duplicate parameters");
  EXPECT_EQ(upstream_.hits(), 1);
}

}  // namespace
}  // namespace orv::test_support
