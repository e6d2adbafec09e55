// JWT, OpenID Connect and HTTP-signature APIs as a node answers them: a request these steps
// let through goes on through the key checks to the upstream; everything they refuse is refused
// with their own answer. Outbound signing as the upstream receives it.
#include <ctime>
#include <fstream>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"

namespace orv::test_support {
namespace {

// Builds HS256 tokens, HTTP dates and signed credentials by hand, sends them to a running node and
// compares status, message, upstream hit count and the session left in Redis. Each test writes its
// policies and API files first and only then starts the GatewayHostProcess, which is given the
// finished configuration. The free functions mint credentials or read Redis, while the
// TokenAuthHost fixture writes configuration and holds the shared checks. The last test turns this
// round: it rebuilds the signed text from the headers the upstream echoes and recomputes the
// signature the node sent.
std::string B64Url(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  // JWT parts use the URL alphabet, which differs from the standard one only in these two
  // characters; the length stays the same.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The MAC covers the encoded text "header.claims", not the JSON, so the same string is both signed
// and sent. The header is taken as given: the caller has to name HS256 in it, or the token
// contradicts its own signature.
std::string Hs256(const Json& header, const Json& claims, const std::string& secret) {
  const std::string input =
      B64Url(record::DumpJson(header)) + "." + B64Url(record::DumpJson(claims));
  return input + "." + B64Url(secure::HmacSha256(secret, input));
}

std::string HttpDate() {
  char text[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The format ends in a literal GMT, so the fields have to come from UTC; local time would give a
  // wrong date on a machine in another zone.
  gmtime_r(&now, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The stored session of the only key in Redis.
std::string OnlyStoredSession(RedisServer& redis) {
  // With several keys stored this takes the first one listed, so a caller must have caused just
  // one session.
  const std::string keys = redis.Command({"KEYS", "apikey-*"});
  const auto begin = keys.find("apikey-");
  // An empty result makes the callers' searches for session fields fail, so a missing session does
  // not pass unnoticed.
  if (begin == std::string::npos) return "";
  // The name ends at the first newline or blank: "apikey-ab\n" gives begin 0, end 9 and the key
  // "apikey-ab". Without a separator the end is npos and substr takes the rest.
  const auto end = keys.find_first_of("\n ", begin);
  return redis.Command({"GET", keys.substr(begin, end - begin)});
}

class TokenAuthHost : public GatewayHost {
 protected:
  // A policy file of one policy for `api` with a quota of 2 an hour, in force on the node.
  void WriteQuotaPolicy(const std::string& id, const std::string& api) {
    // Call this before the node is started. The renewal period of 3600 seconds is far longer than
    // a test runs, so a spent quota does not refill between the calls.
    const std::string policies = dir_.path() + "/policies.json";
    Json policy = {{"id", id}, {"org_id", "org1"}, {"quota_max", 2},
                   {"quota_renewal_rate", 3600},
                   {"access_rights", {{api, {{"api_id", api}, {"versions", {"Default"}}}}}}};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the configuration points at it.
    std::ofstream(policies) << record::DumpJson(Json{{id, policy}});
    PatchConf({{"policies", {{"policy_source", "file"}, {"policy_record_name", policies}}}});
  }
  // Two tokens of their own subjects, each sent three times in turn: each subject's session,
  // new on its first request, spends its own quota of 2.
  void ExpectEachSubjectCounted(const std::string& url, const std::string& first,
                                const std::string& second) {
    int call = 0;
    // The tokens alternate, so calls 1 and 3 spend the first subject's quota, 2 and 4 the
    // second's, and 5 and 6 are each a third request. A counter shared by both would already
    // refuse call 3.
    for (int status : {200, 200, 200, 200, 403, 403}) {
      // The old value of call picks the token, so the message below prints the calls numbered from
      // 1.
      const std::string& token = call++ % 2 == 0 ? first : second;
      auto answer = Get(url, {{"Authorization", "Bearer " + token}});
      EXPECT_EQ(answer.status, status) << "call " << call << ": " << answer.body;
    }
    // The name checked is the bare prefix with no id after it; Redis answers 0 when that key does
    // not exist.
    EXPECT_EQ(redis_.Cli({"EXISTS", "quota-"}), "0") << "no counter shared by every key";
  }

  // Rate limit and quota are off by default so that a test of authentication meets no limits. A
  // quota test has to pass disable_quota as false.
  void WriteKeyedApi(const std::string& id, const Json& extra) {
    Json api = {{"use_keyless", false}, {"org_id", "org1"}, {"disable_rate_limit", true},
                {"disable_quota", true}};
    // Values in extra win over the defaults above, nested objects are merged, and a null would
    // remove a default.
    api.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", api);
  }
  // The message need only occur somewhere in the body. Both checks are non-fatal, so a loop over
  // cases goes on after a failure, and the name tells which case it was.
  static void ExpectAnswer(const platform::curl::HttpResponse& got, int status,
                           const std::string& message, const std::string& name) {
    EXPECT_EQ(got.status, status) << name << ": " << got.body;
    EXPECT_NE(got.body.find(message), std::string::npos) << name << ": " << got.body;
  }
};

// The API holds the secret in base64 while the tokens are signed with the raw bytes, so the valid
// token passes only if the node decodes jwt_source first.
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
  // The expiry lies 100 seconds back and the allowed skew is 99, so the token is just past the
  // tolerance: now - 100 + 99 is still before now. Any delay in the test only makes it older.
  ExpectAnswer(call(Hs256({{"alg", "HS256"}}, {{"sub", "u"}, {"exp", now - 100}}, "s3cr3t")), 401,
               "Key not authorized: token has expired", "expired");
  // The signature here is junk, yet the answer names the signing method: the algorithm is refused
  // before the signature counts.
  ExpectAnswer(call(B64Url(R"({"alg":"RS256"})") + "." + B64Url(R"({"sub":"u"})") + "." + B64Url("x")),
               403, "Key not authorized:Unexpected signing method: RS256 and not HMAC signature",
               "RS256");
  // An unsigned token keeps its second dot with nothing after it, so it still has three parts.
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
  // The refused tokens carried the subject "u"; finding "alice" as the alias shows that the
  // session read is the one of the valid call.
  const std::string stored = OnlyStoredSession(redis_);
  EXPECT_NE(stored.find(R"("token_derived":true)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("alias":"alice")"), std::string::npos) << stored;
}

// WriteKeyedApi switches quotas off, so this API has to switch them on again for the policy's
// limit to count. The two tokens differ only in their subject.
TEST_F(TokenAuthHost, EachSubjectOfACentralisedJwtSpendsItsOwnQuota) {
  WriteQuotaPolicy("p1", "jwt");
  WriteKeyedApi("jwt", {{"enable_jwt", true},
                        {"disable_quota", false},
                        {"jwt_signing_method", "hmac"},
                        {"jwt_source", base64::StdEncode("s3cr3t")},
                        {"jwt_default_policies", {"p1"}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const auto exp = static_cast<std::int64_t>(std::time(nullptr)) + 600;
  ExpectEachSubjectCounted(host.url() + "/jwt/",
                           Hs256({{"alg", "HS256"}}, {{"sub", "alice"}, {"exp", exp}}, "s3cr3t"),
                           Hs256({{"alg", "HS256"}}, {{"sub", "bob"}, {"exp", exp}}, "s3cr3t"));
}

TEST_F(TokenAuthHost, EachSubjectOfAnOpenIDProviderSpendsItsOwnQuota) {
  WriteQuotaPolicy("gold", "oidc");
  // The provider comes before the API file, which needs its issuer, and before the host, so it is
  // destroyed after the node that fetches from it.
  OidcFake idp;
  // A provider's client_ids maps the base64 form of a client id to a policy id: "web" is written
  // as "d2Vi" and leads to "gold".
  WriteKeyedApi("oidc", {{"use_openid", true},
                         {"disable_quota", false},
                         {"openid_options",
                          {{"providers",
                            {{{"issuer", idp.issuer()},
                              {"client_ids", {{base64::StdEncode("web"), "gold"}}}}}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  Json claims = idp.Claims("web", "n");
  // Both tokens come from the same client and so fall under the same policy; only the subject can
  // keep their counters apart.
  Json other = claims;
  other["sub"] = "user-2";
  ExpectEachSubjectCounted(host.url() + "/oidc/", idp.Sign(claims), idp.Sign(other));
}

TEST_F(TokenAuthHost, HttpSignatureNeedsItsDate) {
  WriteKeyedApi("sig", {{"enable_signature_checking", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  platform::curl::HttpRequest request;
  // The key is made through the control API with the shared secret in hmac_string; the signature
  // below must use the same "s3cr".
  request.url = host.control_url() + "/orv/keys/key1";
  request.method = "POST";
  request.headers = {{"X-Orv-Authorization", "test-secret"}};
  request.body = R"({"org_id": "org1", "hmac_enabled": true, "hmac_string": "s3cr",
                     "access_rights": {"sig": {"api_id": "sig", "versions": ["Default"]}}})";
  request.no_proxy = true;
  auto made = platform::curl::Perform(request);
  // The result is tested before it is dereferenced, and a failed transfer prints its own error
  // instead of a body.
  ASSERT_TRUE(made && made->status == 200) << (made ? made->body : made.error().message);

  // Taken once, since the signed line and the Date header must match exactly and a second call
  // could fall in the next second.
  const std::string date = HttpDate();
  // The lines stand in the order of the credential's headers list, with lower-case names and no
  // newline after the last.
  const std::string lines = "(request-target): get /sig/\ndate: " + date;
  // Base64 can contain plus, slash and equals signs, so the signature is percent-encoded before it
  // goes into the header.
  const std::string signature =
      percent::QueryEscape(base64::StdEncode(secure::HmacSha256("s3cr", lines)));
  const std::string credential = R"(Signature keyId="key1",algorithm="hmac-sha256",)"
                                 R"(headers="(request-target) date",signature=")" +
                                 signature + "\"";
  // The credential is the same one that succeeds next; only the Date header it signs is absent.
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

TEST_F(TokenAuthHost, OpenIDConnectWithDiscoveryAndKeySet) {
  const std::string policies = dir_.path() + "/policies.json";
  std::ofstream(policies) << R"({"gold": {"id": "gold", "org_id": "org1", "rate": 10, "per": 1,
                                  "access_rights": {"oidc": {"api_id": "oidc", "versions": ["Default"]}}}})";
  PatchConf({{"policies", {{"policy_source", "file"}, {"policy_record_name", policies}}}});
  OidcFake idp;
  WriteKeyedApi("oidc", {{"use_openid", true},
                         {"openid_options",
                          {{"providers",
                            {{{"issuer", idp.issuer()},
                              {"client_ids", {{base64::StdEncode("web"), "gold"}}}}}}}}});
  // A second API with plain keys, used at the end to try a token's session id as a key.
  WriteKeyedApi("std", Json::object());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto call = [&](const std::string& path, const std::string& authorization) {
    return Get(host.url() + path, {{"Authorization", authorization}});
  };
  const auto claims = idp.Claims("web", "n");
  // Copies the valid claims and replaces only the named ones, so each refused token has a single
  // thing wrong with it.
  auto with = [&](const Json& changes) {
    Json c = claims;
    c.update(changes);
    return c;
  };
  // Each row fails for a different reason but has to get the same 401 and text, so the answer does
  // not reveal which check refused it. The expiry of 1000 is a Unix time in 1970.
  struct Refused {
    const char* name;
    std::string authorization;
  } refused[] = {
      {"no token", ""},
      {"forged", "Bearer " + idp.Sign(claims, true)},
      {"unknown client", "Bearer " + idp.Sign(with({{"aud", "stranger"}}))},
      {"expired", "Bearer " + idp.Sign(with({{"exp", 1000}}))},
      {"unknown kid", "Bearer " + idp.SignWithHeader({{"alg", "RS256"}, {"kid", "k9"}}, claims)},
      {"not base64", "Bearer a*b.c*d.e"},
  };
  for (const auto& r : refused) {
    ExpectAnswer(call("/oidc/", r.authorization), 401, "Key not authorised", r.name);
  }
  EXPECT_EQ(upstream_.hits(), 0);
  // Counted before the valid call, so the tokens refused above, with known and unknown kids, have
  // together caused a single fetch.
  EXPECT_EQ(idp.stub().Hits("/jwks"), 1) << "one fetch for the issuer, however many kids";

  const auto valid = call("/oidc/", "Bearer " + idp.Sign(claims));
  EXPECT_EQ(valid.status, 200) << valid.body;
  EXPECT_EQ(upstream_.hits(), 1);
  const std::string stored = OnlyStoredSession(redis_);
  EXPECT_NE(stored.find(R"("token_derived":true)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("alias":"web:user-1")"), std::string::npos) << stored;

  // The session id, known from the subject, is no key for the standard key step.
  const std::string session_id = "org1" + secure::Md5Hex("user-1");
  ExpectAnswer(call("/std/", session_id), 403, "Access to this API has been disallowed",
               "session id as a raw key");
  // Still the one hit of the valid token: the raw session id did not get through.
  EXPECT_EQ(upstream_.hits(), 1);
}

TEST_F(TokenAuthHost, OutboundSignatureVerifiesOverWhatTheUpstreamGets) {
  WriteApi("signed.json", "signed", "/signed/",
           {{"request_signing",
             {{"is_enabled", true}, {"secret", "up-secret"}, {"key_id", "gw"},
              {"algorithm", "hmac-sha256"}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Connection names X-Hop as a header for this hop only, so it must be neither forwarded nor
  // signed. X-Custom is an ordinary header that has to be signed. X-Forwarded-For is one that
  // proxies usually extend, so a signature over the client's value could differ from what arrives.
  const auto got = Get(host.url() + "/signed/items",
                       {{"Connection", "X-Hop"}, {"X-Hop", "1"}, {"X-Custom", "c1"},
                        {"X-Forwarded-For", "10.9.9.9"}});
  ASSERT_EQ(got.status, 200) << got.body;
  const Json seen = record::ParseJsonOrThrow(got.body)["headers"];
  const std::string credential = seen.value("Authorization", "");
  const std::string prefix = R"(Signature keyId="gw",algorithm="hmac-sha256",headers=")";
  ASSERT_TRUE(credential.starts_with(prefix)) << credential;
  // The names run from the end of the prefix to the next quote; the signature follows its own
  // prefix, and the final minus 1 drops the closing quote.
  const auto names_end = credential.find('"', prefix.size());
  const std::string names = credential.substr(prefix.size(), names_end - prefix.size());
  const std::string sig_prefix = R"(",signature=")";
  ASSERT_EQ(credential.compare(names_end, sig_prefix.size(), sig_prefix), 0) << credential;
  const std::string signature =
      credential.substr(names_end + sig_prefix.size(),
                        credential.size() - names_end - sig_prefix.size() - 1);
  EXPECT_EQ(names.find("x-hop"), std::string::npos) << names;
  EXPECT_NE(names.find("x-custom"), std::string::npos) << names;
  EXPECT_NE(names.find("date"), std::string::npos) << names;

  // Every signed line from what the upstream received, under the name the credential gives.
  std::string lines;
  std::size_t start = 0;
  // Names are split at single blanks: for "date x-custom" start is 0, then 5, and the missing
  // blank ends the loop. An empty list still runs once, with an empty name that no header matches,
  // so it fails rather than passes.
  while (start <= names.size()) {
    const auto blank = names.find(' ', start);
    const std::string name = names.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    std::string line;
    // This entry is no header: its value is the lower-case method and the path of the request.
    if (name == "(request-target)") {
      line = "(request-target): get /signed/items";
    } else {
      // The credential lists names in lower case while the echo keeps the case received, so each
      // field is lowered for the comparison. The pointer refers into seen, which outlives the
      // loop.
      const Json* value = nullptr;
      for (const auto& [field, v] : seen.items()) {
        std::string lower = field;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name) value = &v;
      }
      ASSERT_NE(value, nullptr) << "signed header the upstream did not get: " << name;
      line = name + ": " + value->get<std::string>();
    }
    // The newline goes before every line but the first, so none trails; one extra byte would
    // change the MAC.
    lines += (lines.empty() ? "" : "\n") + line;
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  // Compared in percent-encoded form, as the credential carries it; the joined lines are printed
  // on a mismatch.
  EXPECT_EQ(signature, percent::QueryEscape(base64::StdEncode(secure::HmacSha256("up-secret", lines))))
      << lines;
}

}  // namespace
}  // namespace orv::test_support
