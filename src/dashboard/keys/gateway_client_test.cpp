/*
 * Checks OrvApi over HTTP on loopback, with an HttpStub that plays the gateway, returns canned
 * responses and records the requests it gets. The table from OperationCases drives the success
 * path: an operation runs, a Show overload flattens its result to a short string, and that string
 * and the recorded request are compared with the row. The later tests cover refusals, bodies that
 * do not decode, awkward key ids, batched reads, time limits and configuration. The stub has to
 * exist before ClientFor, which reads its port, and tests that reuse a stub set its answer before
 * the next call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "config/global.hpp"
#include "dashboard/keys/gateway_client_api.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::keys {
namespace {

using test_support::CannedResponse;
using test_support::HttpStub;

// Connects an OrvApi to a stub gateway listening on loopback.
OrvApi ClientFor(const HttpStub& gateway, std::string secret = "s3cret",
                 GatewayLimits limits = {}) {
  // Limits are given at construction, while the address and the secret are plain members set
  // afterwards.
  OrvApi api(limits);
  api.Host = "http://127.0.0.1";
  api.Port = std::to_string(gateway.port());
  api.Secret = std::move(secret);
  return api;
}

// Fills just what the cases look for: the organisation for the queries and paths built from it,
// the alias to recognise in sent bodies, and the password, without which AddBasicAuthKey would
// refuse to send.
SessionState Session() {
  SessionState s;
  s.OrgID = "o1";
  s.Alias = "al";
  s.BasicAuthData.Password = "pw";
  return s;
}

// The Show overloads turn each result type into text, so one table can hold operations with
// different return types and compare them all with a string.
std::string Show(const Status& s) { return s ? "ok" : "error:" + s.error().message; }
std::string Show(const Result<std::string>& r) {
  return r ? "ok:" + *r : "error:" + r.error().message;
}
// The bar separates key and hash, so a reply without a hash shows as "ok:new|" and cannot be
// confused with one that has it.
std::string Show(const Result<CreatedKey>& r) {
  return r ? "ok:" + r->Key + "|" + r->KeyHash : "error:" + r.error().message;
}
// A partial result shows its value on failure too, after a second colon. "error:key not found:"
// therefore means an error with nothing read.
std::string Show(const Partial<SessionState>& r) {
  return (r.ok() ? "ok:" : "error:" + r.error().message + ":") + r.value.Alias;
}
std::string Show(const Partial<AllKeys>& r) {
  std::string out = r.ok() ? "ok:" : "error:" + r.error().message + ":";
  // Each key is followed by a comma, so two keys give "ok:k1,k2," and an empty list gives "ok:".
  for (const auto& k : r.value.ApiKeys) out += k + ",";
  return out;
}
std::string Show(const Result<std::vector<std::string>>& r) {
  // Unlike a Partial, a failed Result holds no value, so this returns before the loop would
  // dereference it.
  if (!r) return "error:" + r.error().message;
  std::string out = "ok:";
  for (const auto& k : *r) out += k + ",";
  return out;
}
std::string Show(const Result<std::vector<CertificateEntry>>& r) {
  if (!r) return "error:" + r.error().message;
  std::string out = "ok:";
  for (const auto& c : *r) out += (c ? c->ID : "<none>") + ",";
  return out;
}

// One row of the success table: the call to make, the answer the stub gives, and what must then be
// seen in the request and in the result. The rows below are filled by position, so adding or
// moving a member here means changing every row.
struct OperationCase {
  std::string name;
  // Returns the result already passed through Show; the client comes in as an argument, so rows do
  // not depend on a particular stub.
  std::function<std::string(OrvApi&)> run;
  CannedResponse answer;
  std::string method;
  std::string target;               // path and query as the gateway sees them
  // An empty string demands an empty body, while std::nullopt skips the exact comparison and
  // leaves the check to body_holds.
  std::optional<std::string> body;  // the exact body, when the case knows it
  // Used for session bodies, where one recognisable member is enough; empty means no such check.
  std::string body_holds;           // a part of a JSON body
  // False is checked as well: the request must then have no Content-Type header at all.
  bool form = false;
  std::string want;
};

// The alias differs from the "al" that Session() sends, so "from-gw" in a result shows that it was
// read from the reply and not taken from the argument.
const std::string kSessionReply = R"({"alias":"from-gw","org_id":"o1"})";

// Builds the table afresh on each call. Lambdas that use the options below capture them by copy,
// because the rows outlive this function's locals.
std::vector<OperationCase> OperationCases() {
  // The same options are used for several operations to show how the spelling differs: a detail
  // read sends "hashed=true", an update sends "hashed=1", and an organisation key update sends
  // neither.
  KeyOptions hashed{.KeyID = "k1", .APIID = "a1", .OrgID = "o1", .HashKeys = true};
  // AutoGuess is set, yet the expected targets have only "username=true", which pins down that the
  // flag is not sent. The organisation is unset, so "org_id" is missing from the detail query.
  KeyOptions by_user{.KeyID = "u1", .APIID = "a1", .IsKeyUsername = true, .AutoGuess = true};
  NewClientRequest client{.ClientRedirectURI = "http://r", .APIID = "a1", .PolicyID = "p1"};
  return {
      {"GetKeys",
       [](OrvApi& api) { return Show(api.GetKeys("f x", "a1")); },
       {.body = R"({"keys":["k1","k2"]})"},
       "GET",
       "/orv/keys/?api_id=a1&filter=f+x",
       "",
       "",
       false,
       "ok:k1,k2,"},
      {"GetKeysNoFilter",
       [](OrvApi& api) { return Show(api.GetKeys("", "")); },
       {.body = R"({"keys":[]})"},
       "GET",
       "/orv/keys/?api_id=",
       "",
       "",
       false,
       "ok:"},
      {"GetKeyDetail",
       [=](OrvApi& api) { return Show(api.GetKeyDetail(hashed)); },
       {.body = kSessionReply},
       "GET",
       "/orv/keys/k1?api_id=a1&hashed=true&org_id=o1",
       "",
       "",
       false,
       "ok:from-gw"},
      {"GetKeyDetailByUser",
       [=](OrvApi& api) { return Show(api.GetKeyDetail(by_user)); },
       {.body = kSessionReply},
       "GET",
       "/orv/keys/u1?api_id=a1&username=true",
       "",
       "",
       false,
       "ok:from-gw"},
      {"CreateKey",
       [](OrvApi& api) { return Show(api.CreateKey(Session())); },
       {.body = R"({"key":"new","status":"ok","action":"added","key_hash":"h1"})"},
       "POST",
       "/orv/keys/create",
       std::nullopt,
       R"("alias":"al")",
       false,
       "ok:new|h1"},
      {"CreateKeyWithoutHash",
       [](OrvApi& api) { return Show(api.CreateKey(Session())); },
       {.body = R"({"key":"new","status":"ok","action":"added"})"},
       "POST",
       "/orv/keys/create",
       std::nullopt,
       R"("access_rights_array":[])",
       false,
       "ok:new|"},
      {"CreateCustomKey",
       [](OrvApi& api) { return Show(api.CreateCustomKey("my key", Session())); },
       {.body = R"({"key":"my key","key_hash":"h2"})"},
       "POST",
       "/orv/keys/my%20key?org_id=o1",
       std::nullopt,
       R"("org_id":"o1")",
       false,
       "ok:my key|h2"},
      {"PreviewKey",
       [](OrvApi& api) { return Show(api.PreviewKey(Session())); },
       {.body = kSessionReply},
       "POST",
       "/orv/keys/preview",
       std::nullopt,
       R"("alias":"al")",
       false,
       "ok:from-gw"},
      {"AddBasicAuthKey",
       [](OrvApi& api) { return Show(api.AddBasicAuthKey("bob", Session())); },
       {.body = R"({"key":"bob-key","status":"ok","action":"added"})"},
       "POST",
       "/orv/keys/bob",
       std::nullopt,
       R"("password":"pw")",
       false,
       "ok:bob-key"},
      {"UpdateKey",
       [=](OrvApi& api) { return Show(api.UpdateKey(hashed, Session(), "1")); },
       {},
       "PUT",
       "/orv/keys/k1?suppress_reset=1&hashed=1&org_id=o1",
       std::nullopt,
       R"("alias":"al")",
       false,
       "ok"},
      {"UpdateKeyEmptyReset",
       [=](OrvApi& api) { return Show(api.UpdateKey(by_user, SessionState{}, "")); },
       {},
       "PUT",
       "/orv/keys/u1?suppress_reset=&username=true&org_id=",
       std::nullopt,
       R"("org_id":"")",
       false,
       "ok"},
      {"DeleteKey",
       [=](OrvApi& api) { return Show(api.DeleteKey(hashed)); },
       {},
       "DELETE",
       "/orv/keys/k1?api_id=a1&hashed=true&org_id=o1",
       "",
       "",
       false,
       "ok"},
      {"UpdatePolicies",
       [](OrvApi& api) {
         // A filled list is compared as the exact body. The next row passes {} and expects null,
         // not [], so the two cases stay distinct on the wire.
         return Show(api.UpdatePolicies("k1", {"p1", "p2"}));
       },
       {},
       "POST",
       "/orv/keys/policy/k1",
       R"({"apply_policies":["p1","p2"]})",
       "",
       false,
       "ok"},
      {"UpdatePoliciesNoList",
       [](OrvApi& api) { return Show(api.UpdatePolicies("k1", {})); },
       {},
       "POST",
       "/orv/keys/policy/k1",
       R"({"apply_policies":null})",
       "",
       false,
       "ok"},
      {"GetOrgKeyList",
       [](OrvApi& api) { return Show(api.GetOrgKeyList()); },
       {.body = R"({"keys":["o"]})"},
       "GET",
       "/orv/org/keys/",
       "",
       "",
       false,
       "ok:o,"},
      {"GetOrgKeyDetail",
       [=](OrvApi& api) { return Show(api.GetOrgKeyDetail(hashed)); },
       {.body = kSessionReply},
       "GET",
       "/orv/org/keys/k1?api_id=a1&hashed=true&org_id=o1",
       "",
       "",
       false,
       "ok:from-gw"},
      {"CreateOrgKey",
       [](OrvApi& api) { return Show(api.CreateOrgKey(Session())); },
       {.body = R"({"key":"ok1","status":"ok","action":"added"})"},
       "POST",
       "/orv/org/keys/o1",
       std::nullopt,
       R"("alias":"al")",
       false,
       "ok:ok1"},
      {"UpdateOrgKey",
       [=](OrvApi& api) { return Show(api.UpdateOrgKey(hashed, Session(), "")); },
       {},
       "PUT",
       "/orv/org/keys/k1?reset_quota=",
       std::nullopt,
       R"("alias":"al")",
       false,
       "ok"},
      {"DeleteOrgKey",
       [=](OrvApi& api) { return Show(api.DeleteOrgKey(hashed)); },
       {},
       "DELETE",
       "/orv/org/keys/k1",
       "",
       "",
       false,
       "ok"},
      {"GetOAuthApps",
       [](OrvApi& api) { return Show(api.GetOAuthApps("a1")); },
       {.body = "[]"},
       "GET",
       "/orv/oauth/clients/a1",
       "",
       "",
       false,
       "ok:[]"},
      {"GetOAuthApp",
       [](OrvApi& api) { return Show(api.GetOAuthApp("a1", "c1")); },
       {.body = R"({"client_id":"c1"})"},
       "GET",
       "/orv/oauth/clients/a1/c1",
       "",
       "",
       false,
       R"(ok:{"client_id":"c1"})"},
      {"GetOAuthAppTokens",
       [](OrvApi& api) { return Show(api.GetOAuthAppTokens("a1", "c1")); },
       {.body = R"([{"code":"t","expires":1}])"},
       "GET",
       "/orv/oauth/clients/a1/c1/tokens",
       "",
       "",
       false,
       R"(ok:[{"code":"t","expires":1}])"},
      {"CreateNewApp",
       [=](OrvApi& api) { return Show(api.CreateNewApp(client)); },
       {.body = R"({"client_id":"c2"})"},
       "POST",
       "/orv/oauth/clients/create",
       R"({"api_model":{},"redirect_uri":"http://r","api_id":"a1","policy_id":"p1","description":""})",
       "",
       false,
       R"(ok:{"client_id":"c2"})"},
      {"UpdateApp",
       [=](OrvApi& api) { return Show(api.UpdateApp("a1", "c1", client)); },
       {.body = R"({"client_id":"c1"})"},
       "PUT",
       "/orv/oauth/clients/a1/c1",
       std::nullopt,
       R"("policy_id":"p1")",
       false,
       R"(ok:{"client_id":"c1"})"},
      {"DeleteOAuthApp",
       [](OrvApi& api) { return Show(api.DeleteOAuthApp("a1", "c1")); },
       {},
       "DELETE",
       "/orv/oauth/clients/a1/c1",
       "",
       "",
       false,
       "ok"},
      {"RevokeOauthToken",
       [](OrvApi& api) { return Show(api.RevokeOauthToken("c1", "t&1", "access_token", "o1")); },
       {.body = R"({"status":"ok"})"},
       "POST",
       "/orv/oauth/revoke",
       "client_id=c1&org_id=o1&token=t%261&token_type_hint=access_token",
       "",
       true,
       R"(ok:{"status":"ok"})"},
      {"RevokeAllTokens",
       [](OrvApi& api) { return Show(api.RevokeAllTokens("c1", "se cret", "o1")); },
       {.body = R"({"status":"ok"})"},
       "POST",
       "/orv/oauth/revoke_all",
       "client_id=c1&client_secret=se+cret&org_id=o1",
       "",
       true,
       R"(ok:{"status":"ok"})"},
      {"GetApisByOAuthApp",
       [](OrvApi& api) { return Show(api.GetApisByOAuthApp("c1", "o1")); },
       {.body = R"(["a1"])"},
       "GET",
       "/orv/oauth/clients/apis/c1?orgID=o1",
       "",
       "",
       false,
       R"(ok:["a1"])"},
      {"GetApisByOAuthAppNoOrg",
       [](OrvApi& api) { return Show(api.GetApisByOAuthApp("c1", "")); },
       {.body = "[]"},
       "GET",
       "/orv/oauth/clients/apis/c1",
       "",
       "",
       false,
       "ok:[]"},
      {"CreateCertificate",
       [](OrvApi& api) { return Show(api.CreateCertificate("-----BEGIN X-----\n", "o1")); },
       {.body = R"({"id":"o1ab","status":"ok","message":"Certificate added"})"},
       "POST",
       "/orv/certs/?org_id=o1",
       "-----BEGIN X-----\n",
       "",
       false,
       R"(ok:{"id":"o1ab","status":"ok","message":"Certificate added"})"},
      {"GetCertificatesIDs",
       [](OrvApi& api) { return Show(api.GetCertificatesIDs("o1")); },
       {.body = R"({"certs":["c1","c2"]})"},
       "GET",
       "/orv/certs/?org_id=o1",
       "",
       "",
       false,
       "ok:c1,c2,"},
      {"GetCertificatesOne",
       [](OrvApi& api) { return Show(api.GetCertificates("o1", {"c1"})); },
       {.body = R"({"id":"c1"})"},
       "GET",
       "/orv/certs/c1?org_id=o1",
       "",
       "",
       false,
       "ok:c1,"},
      {"GetCertificatesSeveral",
       [](OrvApi& api) {
         // Each id is escaped by itself and the commas between them are not, so "c/2" becomes
         // "c%2F2" in c1,c%2F2,c3. Several ids are answered with an array, where the row above
         // reads one object for one id; the null in the middle must keep its position.
         return Show(api.GetCertificates("o1", {"c1", "c/2", "c3"}));
       },
       {.body = R"([{"id":"c1"},null,{"id":"c3"}])"},
       "GET",
       "/orv/certs/c1,c%2F2,c3?org_id=o1",
       "",
       "",
       false,
       "ok:c1,<none>,c3,"},
      {"GetCertificate",
       [](OrvApi& api) { return Show(api.GetCertificate("c1")); },
       {.body = R"({"id":"c1"})"},
       "GET",
       "/orv/certs/c1",
       "",
       "",
       false,
       R"(ok:{"id":"c1"})"},
      {"DeleteCertificate",
       [](OrvApi& api) { return Show(api.DeleteCertificate("c1")); },
       {.body = R"({"status":"ok","message":"removed"})"},
       "DELETE",
       "/orv/certs/c1",
       "",
       "",
       false,
       R"(ok:{"status":"ok","message":"removed"})"},
  };
}

// Runs every row against one stub and one client, checking the result first and then the single
// request that was recorded.
TEST(GatewayClient, EveryOperationSendsItsRequestAndReadsItsReply) {
  HttpStub gateway;
  OrvApi api = ClientFor(gateway);
  for (const auto& c : OperationCases()) {
    SCOPED_TRACE(c.name);
    // Drops the previous row's request, so the count of one below is about this row alone.
    gateway.ClearRequests();
    gateway.SetResponse(c.answer);
    EXPECT_EQ(c.run(api), c.want);
    auto requests = gateway.Requests();
    // An ASSERT, because the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    // The secret has to accompany every operation, so it is checked here and not in separate rows.
    EXPECT_EQ(r.Header("X-Orv-Authorization"), "s3cret");
    // Entered for an empty expected string as well, since the optional is then set; this is how
    // the reads prove that they send no body.
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
    if (!c.body_holds.empty()) {
      EXPECT_NE(r.body.find(c.body_holds), std::string::npos) << r.body;
    }
    if (c.form) {
      EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    } else {
      // JSON bodies go out without a Content-Type, so a header appearing here is a change in what
      // the gateway receives.
      EXPECT_FALSE(r.HasHeader("Content-Type")) << r.Header("Content-Type");
    }
  }
}

// Fixes the border between success and failure, 399 against 400, and the words of each failure.
// SendPlain operations answer with fixed words whatever the body says, while SendMessage
// operations answer with the "message" member of the body.
TEST(GatewayClient, StatusesFrom400AreFailuresInTheOperationsStyle) {
  // Only the result matters here, so a row has no expected request.
  struct Case {
    std::string name;
    std::function<std::string(OrvApi&)> run;
    CannedResponse answer;
    std::string want;
  };
  KeyOptions key{.KeyID = "k1"};
  // Used for both styles: DeleteKey ignores this text and answers with its own words, while
  // CreateKey returns the message from it. The difference then comes from the operation and not
  // from the reply.
  const std::string denied =
      R"({"status":"error","message":"Attempted administrative access with invalid or missing key!"})";
  // A trailing colon in an expected error comes from Show for partial results. The two 404 rows
  // differ because only GetKeyDetail has its own wording for a missing key, and a body without
  // "message" leaves the error text empty.
  const std::vector<Case> cases = {
      {"399 is success",
       [](OrvApi& api) { return Show(api.GetOAuthApps("a1")); },
       {.status = 399, .body = "[1]"},
       "ok:[1]"},
      {"400 is failure",
       [](OrvApi& api) { return Show(api.GetOAuthApps("a1")); },
       {.status = 400, .body = "[1]"},
       "error:unexpected HTTP status code"},
      {"plain list words",
       [](OrvApi& api) { return Show(api.GetKeys("", "a1")); },
       {.status = 403, .body = denied},
       "error:unexpected status code:"},
      {"plain deletion words",
       [=](OrvApi& api) { return Show(api.DeleteKey(key)); },
       {.status = 500, .body = denied},
       "error:Unexpected HTTP status code"},
      {"org key deletion words",
       [=](OrvApi& api) { return Show(api.DeleteOrgKey(key)); },
       {.status = 404, .body = "{}"},
       "error:Unexpected HTTP status code"},
      {"missing key",
       [=](OrvApi& api) { return Show(api.GetKeyDetail(key)); },
       {.status = 404, .body = "not here"},
       "error:key not found:"},
      {"missing org key",
       [=](OrvApi& api) { return Show(api.GetOrgKeyDetail(key)); },
       {.status = 404, .body = "{}"},
       "error:unexpected HTTP status code:"},
      {"update refused",
       [=](OrvApi& api) { return Show(api.UpdateKey(key, Session(), "")); },
       {.status = 403, .body = denied},
       "error:unexpected HTTP status code"},
      {"OAuth client deletion refused (404)",
       [](OrvApi& api) { return Show(api.DeleteOAuthApp("a1", "c1")); },
       {.status = 404, .body = "{}"},
       "error:unexpected HTTP status code"},
      {"OAuth client deletion refused (500)",
       [](OrvApi& api) { return Show(api.DeleteOAuthApp("a1", "c1")); },
       {.status = 500, .body = "{}"},
       "error:unexpected HTTP status code"},
      {"gateway message",
       [](OrvApi& api) { return Show(api.CreateKey(Session())); },
       {.status = 403, .body = denied},
       "error:Attempted administrative access with invalid or missing key!"},
      {"message absent",
       [](OrvApi& api) { return Show(api.CreateOrgKey(Session())); },
       {.status = 400, .body = R"({"status":"error"})"},
       "error:"},
      {"missing certificate",
       [](OrvApi& api) { return Show(api.GetCertificates("o1", {"x"})); },
       {.status = 404,
        .body =
            R"({"status":"error","message":"Certificate with given SHA256 fingerprint not found"})"},
       "error:Certificate with given SHA256 fingerprint not found"},
  };
  HttpStub gateway;
  OrvApi api = ClientFor(gateway);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.SetResponse(c.answer);
    EXPECT_EQ(c.run(api), c.want);
  }
}

// A failure page that is not JSON matters only to operations that look for a message in it.
// CreateKey reports that the error could not be decoded, while GetOAuthApp does not read the body
// for its error and keeps its fixed words.
TEST(GatewayClient, FailureBodyThatIsNoJsonObject) {
  HttpStub gateway({.status = 500, .body = "<html>oops</html>"});
  OrvApi api = ClientFor(gateway);
  auto created = api.CreateKey(Session());
  ASSERT_FALSE(created);
  // Only the prefix is compared, because the rest is the decoder's own wording; the size check
  // below makes sure that some of it follows.
  EXPECT_TRUE(created.error().message.starts_with("Failed to unmarshal error: "))
      << created.error().message;
  EXPECT_GT(created.error().message.size(), std::string("Failed to unmarshal error: ").size());
  EXPECT_EQ(Show(api.GetOAuthApp("a1", "c1")), "error:unexpected HTTP status code");
}

// A list that fails part way must come back with both the error and the entries read so far; a
// created key has no such partial form.
TEST(GatewayClient, KeyListThatDoesNotDecodeKeepsWhatWasRead) {
  test_support::LogCapture log;
  // The number 7 is not a string, so decoding fails at the second element, after "k1" has been
  // stored.
  HttpStub gateway({.body = R"({"keys":["k1",7]})"});
  OrvApi api = ClientFor(gateway);
  auto keys = api.GetKeys("", "a1");
  EXPECT_FALSE(keys.ok());
  // The failed element has already taken a slot, hence two entries and not one. Only the first has
  // a value worth checking.
  ASSERT_EQ(keys.value.ApiKeys.size(), 2u);
  EXPECT_EQ(keys.value.ApiKeys[0], "k1");
  EXPECT_EQ(log.Count("Unmarshalling failed"), 1);

  // The body is valid JSON with the wrong type for "key", so the status is accepted and the
  // failure comes from DecodeCreated.
  gateway.SetResponse({.body = R"({"key":7})"});
  auto created = api.CreateKey(Session());
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message.starts_with("Failed to unmarshal key response: "));
}

// The two reads treat a 404 differently. GetKeyDetail expects it and leaves the reply body out of
// the log; GetOrgKeyDetail treats it as any refusal, and there the body is logged once.
TEST(GatewayClient, MissingKeyLogsNoReplyBody) {
  test_support::LogCapture log;
  HttpStub gateway({.status = 404, .body = "secret-ish reply"});
  OrvApi api = ClientFor(gateway);
  EXPECT_EQ(api.GetKeyDetail({.KeyID = "k"}).error().message, "key not found");
  EXPECT_EQ(log.Count("secret-ish reply"), 0);
  EXPECT_FALSE(api.GetOrgKeyDetail({.KeyID = "k"}).ok());
  EXPECT_EQ(log.Count("API Request failed: secret-ish reply"), 1);
}

// Whatever characters a key id holds, it must stay in its own path segment and leave the query to
// the client.
TEST(GatewayClient, KeyIdStaysOnePathSegment) {
  HttpStub gateway({.body = kSessionReply});
  OrvApi api = ClientFor(gateway);
  // Pairs of key id and expected target. In the first, the id's "?" becomes "%3F", so the only
  // real "?" is the one before api_id=a1; "=" and "&" stay, having no special role inside a path.
  // The id ".." is written as "%2E%2E" because a bare dot segment could be resolved away, leading
  // out of keys/.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"k?api_id=x&org_id=evil", "/orv/keys/k%3Fapi_id=x&org_id=evil?api_id=a1"},
      {"../org/keys/o1", "/orv/keys/..%2Forg%2Fkeys%2Fo1?api_id=a1"},
      {"..", "/orv/keys/%2E%2E?api_id=a1"},
      {"a#b%c d", "/orv/keys/a%23b%25c%20d?api_id=a1"},
  };
  for (const auto& [id, target] : cases) {
    SCOPED_TRACE(id);
    // The stub is shared by the cases, so earlier requests are dropped to make the index below
    // refer to this one.
    gateway.ClearRequests();
    EXPECT_TRUE(api.GetKeyDetail({.KeyID = id, .APIID = "a1"}).ok());
    ASSERT_EQ(gateway.Requests().size(), 1u);
    EXPECT_EQ(gateway.Requests()[0].target, target);
  }
}

// A batch must give each key the answer a single read would give, with success, 404, 500 and an
// undecodable body side by side.
TEST(GatewayClient, KeyDetailsReadTogetherAnswerEachAsItsOwnReadWould) {
  // The stub's general answer, which applies to k2, as that key has no route of its own below.
  HttpStub gateway({.status = 404, .body = "not here"});
  // Routes are given without a query, while the requests for them carry one.
  gateway.On("GET", "/orv/keys/k1", {.body = kSessionReply});
  gateway.On("GET", "/orv/keys/k3", {.status = 500, .body = "{}"});
  gateway.On("GET", "/orv/keys/k4", {.body = "not a session"});
  OrvApi api = ClientFor(gateway);
  struct Case {
    KeyOptions key;
    std::string target;
    // Left empty for k4, whose error holds the decoder's wording; it is compared with the single
    // read only.
    std::string want;  // empty: as GetKeyDetail answers it
  };
  const std::vector<Case> cases = {
      {{.KeyID = "k1", .APIID = "a1", .HashKeys = true}, "/orv/keys/k1?api_id=a1&hashed=true",
       "ok:from-gw"},
      {{.KeyID = "k2", .APIID = "a2"}, "/orv/keys/k2?api_id=a2", "error:key not found:"},
      {{.KeyID = "k3", .APIID = "a1"}, "/orv/keys/k3?api_id=a1",
       "error:unexpected HTTP status code:"},
      {{.KeyID = "k4", .APIID = "a1"}, "/orv/keys/k4?api_id=a1", ""},
  };
  // Built from the cases in order, so details[i] and cases[i] speak of the same key.
  std::vector<KeyOptions> keys;
  for (const auto& c : cases) keys.push_back(c.key);
  const auto details = api.GetKeyDetails(keys);
  ASSERT_EQ(details.size(), cases.size());
  // Counts targets without regard to the order in which they reached the stub, and would show a
  // request sent twice.
  std::multiset<std::string> targets;
  // Read before the loop below, whose single reads send the same targets again and would raise
  // each count to two.
  for (const auto& r : gateway.Requests()) {
    EXPECT_EQ(r.Header("X-Orv-Authorization"), "s3cret");
    targets.insert(r.target);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].key.KeyID);
    EXPECT_EQ(targets.count(cases[i].target), 1u);
    // The single read serves as the reference, so the comparison holds even where no text is
    // given.
    const std::string alone = Show(api.GetKeyDetail(cases[i].key));
    EXPECT_EQ(Show(details[i]), alone);
    if (!cases[i].want.empty()) {
      EXPECT_EQ(Show(details[i]), cases[i].want);
    }
  }
  // Since k4 has no expected text, equality alone would also pass if both reads succeeded; this
  // makes sure that they failed.
  EXPECT_FALSE(details[3].ok());
}

// With no secret configured the header is still present, with an empty value, and the request is
// made as usual.
TEST(GatewayClient, EmptySecretIsStillSent) {
  HttpStub gateway({.body = R"({"keys":[]})"});
  OrvApi api = ClientFor(gateway, "");
  EXPECT_TRUE(api.GetOrgKeyList().ok());
  ASSERT_EQ(gateway.Requests().size(), 1u);
  // Checked apart from the value, so that an absent header cannot pass for an empty one.
  EXPECT_TRUE(gateway.Requests()[0].HasHeader("X-Orv-Authorization"));
  EXPECT_EQ(gateway.Requests()[0].Header("X-Orv-Authorization"), "");
}

// Covers calls that end before any request: a user without a password, an empty list of
// certificates and a client without an address.
TEST(GatewayClient, NothingIsSentForRefusedArguments) {
  test_support::LogCapture log;
  HttpStub gateway;
  OrvApi api = ClientFor(gateway);
  SessionState no_password = Session();
  no_password.BasicAuthData.Password.clear();
  EXPECT_EQ(Show(api.AddBasicAuthKey("bob", no_password)), "error:Password not set");
  // Asking for no certificates is a success with an empty list, not an error.
  EXPECT_EQ(Show(api.GetCertificates("o1", {})), "ok:");

  OrvApi unaddressed;  // never initialised: no host
  auto keys = unaddressed.GetKeys("", "a1");
  EXPECT_FALSE(keys.ok());
  // The missing host is found while the request is being made up, and is logged once.
  EXPECT_EQ(log.Count("Failed to create request"), 1);
  // The first two calls used a client that points at this stub, so an empty record shows that they
  // stopped before sending.
  EXPECT_TRUE(gateway.Requests().empty());
}

// With nothing listening, the same transport failure appears in each operation's style: the bare
// error, the error behind the operation's line, or the line alone.
TEST(GatewayClient, UnreachableGatewayFailsInEachStyle) {
  test_support::LogCapture log;
  OrvApi api;
  api.Host = "http://127.0.0.1";
  // Asks for a free port and starts no stub on it, so connecting is expected to fail.
  api.Port = std::to_string(test_support::FreeLoopbackPort());
  auto plain = api.DeleteKey({.KeyID = "k1"});
  ASSERT_FALSE(plain);
  // The plain style returns the transport error itself, which begins with method and URL; the
  // operation's own line appears only in the log, joined to it by ": ".
  EXPECT_TRUE(plain.error().message.starts_with("DELETE http://127.0.0.1:"))
      << plain.error().message;
  EXPECT_EQ(log.Count("Failed to delete key: DELETE"), 1);

  auto message = api.CreateKey(Session());
  ASSERT_FALSE(message);
  // In the message style the operation's line is part of the returned error, ahead of the method
  // and URL.
  EXPECT_TRUE(message.error().message.starts_with("Failed to create key: POST http://"))
      << message.error().message;

  // AddBasicAuthKey sets fails_with_line, so its error is the line alone and can be compared in
  // full.
  EXPECT_EQ(Show(api.AddBasicAuthKey("bob", Session())), "error:Failed to create key");
  auto apis = api.GetApisByOAuthApp("c1", "");
  ASSERT_FALSE(apis);
  EXPECT_TRUE(apis.error().message.starts_with("Failed to do request getting app apis. error: "));
  EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
}

// The stub declares 200 bytes and sends far fewer, so reading the body fails before any decoding.
// The status was fine, which makes this a third kind of failure beside refusals and undecodable
// replies, and each style words it differently.
TEST(GatewayClient, ReplyCutShortIsAnUnreadableBody) {
  HttpStub gateway({.body = R"({"keys":[)", .declared_length = 200});
  OrvApi api = ClientFor(gateway);
  EXPECT_EQ(Show(api.GetKeys("", "a1")), "error:could not read response body:");
  EXPECT_EQ(Show(api.CreateKey(Session())), "error:Something went wrong");
  EXPECT_EQ(Show(api.CreateCertificate("pem", "o1")), "error:could not read response body");
}

// The stub accepts the request and stays silent, so only the client's own limit can end the call.
TEST(GatewayClient, GatewayThatNeverAnswersEndsInTheTimeLimit) {
  HttpStub gateway({.never_answer = true});
  // The limits are cut to fractions of a second to keep the test short; the total of 300 ms is
  // below the connect limit, so it is the one that runs out.
  OrvApi api = ClientFor(
      gateway, "s3cret",
      {.connect = std::chrono::milliseconds(500), .total = std::chrono::milliseconds(300)});
  auto keys = api.GetKeys("", "a1");
  ASSERT_FALSE(keys.ok());
  // Callers can tell a timeout by the error's kind and need not look at its text.
  EXPECT_TRUE(keys.error().Is(ErrorKind::kTimeout)) << keys.error().message;
  auto created = api.CreateKey(Session());
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message.starts_with("Failed to create key: "))
      << created.error().message;
}

// Limits left unset mean 10 seconds to connect and 60 for the whole call, which is also what
// ClientFor uses when given none.
TEST(GatewayClient, DefaultTimeLimits) {
  GatewayLimits limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(10));
  EXPECT_EQ(limits.total, std::chrono::seconds(60));
}

// Goes through the shared client from Orv() instead of ClientFor, to check that host, port and
// secret all arrive from the configuration.
TEST(GatewayClient, InitCopiesTheConfiguredGateway) {
  HttpStub gateway({.body = R"({"keys":["k"]})"});
  config::SetGlobal([&](config::Config& c) {
    c.OrvApi.Host = "http://127.0.0.1";
    c.OrvApi.Port = std::to_string(gateway.port());
    c.OrvApi.Secret = "from-config";
  });
  // Has to follow SetGlobal, as Init takes over the values set at that moment. The next line calls
  // Orv() again and relies on getting the same client.
  Orv().Init();
  EXPECT_EQ(Show(Orv().GetOrgKeyList()), "ok:k,");
  ASSERT_EQ(gateway.Requests().size(), 1u);
  EXPECT_EQ(gateway.Requests()[0].Header("X-Orv-Authorization"), "from-config");
}

// The fixed order lets the tests above compare whole targets as strings.
TEST(KeyOptions, EncodeWritesMembersInNameOrder) {
  // With nothing set, api_id is still written with an empty value, while the other members are
  // left out.
  EXPECT_EQ(KeyOptions{}.Encode(), "api_id=");
  // KeyID and AutoGuess are set but do not appear: the id belongs in the path, and the flag is not
  // sent. Values are form-encoded, so "a 1" becomes "a+1" and "o&1" becomes "o%261". The extra
  // parentheses keep the macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ((KeyOptions{.KeyID = "k",
                        .APIID = "a 1",
                        .OrgID = "o&1",
                        .HashKeys = true,
                        .IsKeyUsername = true,
                        .AutoGuess = true}
                 .Encode()),
            "api_id=a+1&hashed=true&org_id=o%261&username=true");
}

}  // namespace
}  // namespace orv::dashboard::keys
