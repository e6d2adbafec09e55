/*
 * Runs the real client against two local HTTP stubs, one for the server's two APIs and one for the
 * gateway, and checks both what the caller gets back and what went over the wire. The fixture
 * points the client at the stubs and captures the broker's log. A test sets the stub replies,
 * makes its calls, then reads the recorded requests in the order they were sent. One test puts
 * hooks in place of the server APIs, and the last searches the captured log for planted secrets.
 */
#include "identitybroker/orv-api/orv_api.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "identitybroker/log/broker_log.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"

namespace orv::identitybroker::orvapi {
namespace {

using test_support::CannedResponse;
using test_support::CapturedEntries;
using test_support::HttpStub;

constexpr const char* kCred = "user-cred-secret";

// Each stub listens on its own port, which the configuration holds as text.
EndpointConfig ConfigFor(const HttpStub& stub, std::string secret) {
  return {"http://127.0.0.1", std::to_string(stub.port()), std::move(secret)};
}

class OrvApiTest : public ::testing::Test {
 protected:
  // The stubs are members and so are already listening when this body asks for their ports.
  OrvApiTest() {
    api_.DashboardConfig = ConfigFor(dashboard_, "admin-secret");
    api_.GatewayConfig = ConfigFor(gateway_, "gw-secret");
  }
  // A route that a test did not set answers 404, which the client counts as a failure, so a call
  // to a wrong path shows up as an error.
  HttpStub dashboard_{CannedResponse{.status = 404, .body = "{}"}};
  HttpStub gateway_{CannedResponse{.status = 404, .body = "{}"}};
  OrvAPI api_;
  // Catches the entries of the broker's logger for the length of one test.
  CapturedEntries captured_{log::Own()};
};

TEST_F(OrvApiTest, StatusBelow202SucceedsAnd401AloneRefusesCredential) {
  struct Case {
    int status;
    bool failed;
    bool authorised;
  };
  // 201 and 202 sit on the two sides of the success limit. 403 fails but leaves the credential
  // accepted, since 401 alone clears the flag.
  for (Case c : {Case{200, false, true}, Case{201, false, true}, Case{202, true, true},
                 Case{401, true, false}, Case{403, true, true}, Case{500, true, true}}) {
    // The same decodable body comes with every status, so an empty KeyID after a failure proves
    // that decoding was skipped, not that the reply lacked the key.
    dashboard_.SetResponse({.status = c.status, .body = R"({"key_id":"k"})"});
    TokenResponse got;
    auto out = api_.DispatchAndDecode("/api/x", "GET", kDashAPI, got, kCred, std::nullopt, "");
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.error.has_value(), c.failed) << c.status;
    EXPECT_EQ(out.authorised, c.authorised) << c.status;
    if (c.failed) {
      EXPECT_EQ(out.error->message, "Response code from dashboard was not 200!");
      EXPECT_EQ(got.KeyID, "") << "a failed reply is not decoded";
    } else {
      EXPECT_EQ(got.KeyID, "k");
    }
  }
}

TEST_F(OrvApiTest, EachApiSendsItsOwnCredentialHeaderAndErrorText) {
  dashboard_.SetResponse({.status = 500});
  gateway_.SetResponse({.status = 500});
  std::string reply;
  auto user = api_.Dispatch("/u", "POST", kDashAPI, reply, kCred, "{}", "");
  // The user credential and the content type are passed on purpose: the checks below show that
  // neither reaches the administrative API.
  auto admin = api_.Dispatch("/a", "POST", kDashSuperAPI, reply, kCred, "{}", "text/plain");
  auto gw = api_.Dispatch("/g", "POST", kGatewayAPI, reply, kCred, "{}", "");
  EXPECT_EQ(user.error->message, "Response code from dashboard was not 200!");
  EXPECT_EQ(admin.error->message, "Response code admin dashboard was not 200!");
  EXPECT_EQ(gw.error->message, "Response code from the gateway was not 200!");
  // Both server APIs share this stub, so the user call is the first request and the administrative
  // call the second.
  auto sent = dashboard_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("Authorization"), kCred);
  EXPECT_FALSE(sent[0].HasHeader("admin-auth"));
  EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
  EXPECT_EQ(sent[1].Header("admin-auth"), "admin-secret");
  EXPECT_FALSE(sent[1].HasHeader("Authorization"));
  EXPECT_FALSE(sent[1].HasHeader("Content-Type"));
  auto gw_sent = gateway_.Requests();
  ASSERT_EQ(gw_sent.size(), 1u);
  EXPECT_EQ(gw_sent[0].Header("X-Orv-Authorization"), "gw-secret");
  // An empty content type is replaced by JSON on the gateway call, while the server calls above
  // send no such header.
  EXPECT_EQ(gw_sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(gw_sent[0].body, "{}");
}

TEST_F(OrvApiTest, UnknownApiNameFailsBeforeAnyCall) {
  std::string reply;
  // Names are matched by exact case: the constant is "dash", so "DASH" is unknown although the
  // error text spells it that way.
  auto out = api_.Dispatch("/u", "GET", "DASH", reply, kCred, std::nullopt, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message, "APIName must be one of GATEWAY, DASH or DASH_SUPER");
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(out.authorised);
  EXPECT_TRUE(dashboard_.Requests().empty());
}

TEST_F(OrvApiTest, UnreachableServerIsStatus500) {
  // Nothing is expected to listen on port 1, so the connection fails. The client reports that as
  // status 500, and because it is not 401 the credential still counts as accepted.
  api_.DashboardConfig.Port = "1";
  std::string reply;
  auto out = api_.Dispatch("/u", "GET", kDashAPI, reply, kCred, std::nullopt, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.status, 500);
  EXPECT_TRUE(out.authorised);
}

TEST_F(OrvApiTest, NonJsonSuccessIsNoErrorAndEmptyResult) {
  // Covers the rule that a reply which does not parse is dropped silently: the call succeeded, so
  // the caller must check the fields it needs.
  dashboard_.SetResponse({.status = 200, .content_type = "text/html", .body = "<html>"});
  TokenResponse got;
  auto out = api_.DispatchAndDecode("/u", "GET", kDashAPI, got, kCred, std::nullopt, "");
  EXPECT_FALSE(out.error);
  EXPECT_EQ(got.KeyID, "");
}

TEST_F(OrvApiTest, NonceFallsBackToAdminApiExceptOnRefusedCredential) {
  struct Case {
    int status;  // of /api/sso
    int admin_hits;
    std::string endpoint;
    bool failed;
  };
  dashboard_.On("POST", "/admin/sso", {.body = R"({"Meta":"admin-nonce"})"});
  // For 500 and 403 the administrative API is tried once and its success hides the first failure.
  // For 401 it must not be touched, and the error stays with the user endpoint.
  for (Case c : {Case{200, 0, "/api/sso", false}, Case{500, 1, "/admin/sso", false},
                 Case{403, 1, "/admin/sso", false}, Case{401, 0, "/api/sso", true}}) {
    // Hits are counted per case, so requests of the round before have to go first.
    dashboard_.ClearRequests();
    // The user route offers a nonce even when it fails, so finding "admin-nonce" below shows that
    // the value came from the second call.
    dashboard_.On("POST", "/api/sso", {.status = c.status, .body = R"({"Meta":"user-nonce"})"});
    auto got = api_.CreateSSONonce(kCred, record::Json{{"ForSection", "dashboard"}});
    EXPECT_EQ(dashboard_.Hits("/admin/sso"), c.admin_hits) << c.status;
    EXPECT_EQ(got.endpoint, c.endpoint) << c.status;
    EXPECT_EQ(got.error.has_value(), c.failed) << c.status;
    if (!c.failed) {
      EXPECT_EQ(got.value["Meta"], c.admin_hits ? "admin-nonce" : "user-nonce");
    }
  }
  auto admin = dashboard_.Requests();
  ASSERT_FALSE(admin.empty());
}

TEST_F(OrvApiTest, OAuthTokenRequiresClientIdAndFormEncodesEveryValue) {
  quelp::ProviderUser user;
  user.UserID = "u1";
  user.Provider = "github";
  user.AccessToken = "at";
  // The client ID is the empty fourth argument; the gateway must see no request at all.
  auto missing = api_.RequestOAuthToken("api", "https://r", "token", "", "s", "o", "p", "b", user);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Requires client ID");
  EXPECT_TRUE(gateway_.Requests().empty());

  gateway_.On(
      "POST", "/api/orv/oauth/authorize-client/",
      {.body =
           R"({"access_token":"t","expires_in":3600,"redirect_to":"https://r#t","token_type":"bearer"})"});
  // The values contain "&", "=" and a blank, which would split or add form fields if sent raw:
  // "token&x=y" has to arrive as "token%26x%3Dy".
  auto got = api_.RequestOAuthToken("api", "https://r/cb?a=1&b=2", "token&x=y", "client 1", "s",
                                    "o", "p", "b", user);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->AccessToken, "t");
  EXPECT_EQ(got->RedirectTo, "https://r#t");
  auto sent = gateway_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  std::string form = sent[0].body;
  EXPECT_TRUE(
      form.starts_with("response_type=token%26x%3Dy&client_id=client+1&redirect_uri="
                       "https%3A%2F%2Fr%2Fcb%3Fa%3D1%26b%3D2&key_rules="))
      << form;
  // 11 is the length of "&key_rules=". This field comes last in the form, so the rest of the body
  // is its value.
  std::string key_rules = form.substr(form.find("&key_rules=") + 11);
  // A raw brace, quote, colon or blank would mean that the JSON was not escaped.
  EXPECT_EQ(key_rules.find_first_of(" {}\":"), std::string::npos);
  // Undo the form encoding by hand: "+" is a blank, "%XX" a byte.
  std::string decoded;
  for (std::size_t i = 0; i < key_rules.size(); ++i) {
    if (key_rules[i] == '+')
      decoded += ' ';
    else if (key_rules[i] == '%') {
      // Two hex digits make one byte: "%7B" is 7 * 16 + 11 = 123, the character "{". The loop's
      // own step passes the "%" and the extra 2 passes the digits.
      decoded += static_cast<char>(percent::HexValue(key_rules[i + 1]) * 16 +
                                   percent::HexValue(key_rules[i + 2]));
      i += 2;
    } else
      decoded += key_rules[i];
  }
  auto rules = record::ParseJsonOrThrow(decoded);
  // The OAuth request keeps the shared record's -1, unlike the standard token, which sets a real
  // time.
  EXPECT_EQ(rules["expires"], -1);
  EXPECT_EQ(rules["oauth_client_id"], "client 1");
  EXPECT_EQ(rules["org_id"], "o");
  EXPECT_EQ(rules["apply_policy_id"], "p");
}

TEST_F(OrvApiTest, StandardTokenSendsFullKeyRecordExpiringAfterLifetime) {
  dashboard_.On("POST", "/api/keys", {.body = R"({"key_id":"key-1"})"});
  quelp::ProviderUser user;
  user.UserID = "u1";
  user.Provider = "ADProvider";
  // The client reads the clock itself, so the test brackets the call. If the clock reads 100
  // before and 101 after, an expiry from 3700 to 3701 is accepted.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto got = api_.RequestStandardToken("org", "pol", "base", kCred, 3600, user);
  auto after = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->KeyID, "key-1");
  auto sent = dashboard_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  auto key = record::ParseJsonOrThrow(sent[0].body);
  EXPECT_GE(key["expires"].get<std::int64_t>(), before + 3600);
  EXPECT_LE(key["expires"].get<std::int64_t>(), after + 3600);
  EXPECT_EQ(
      key["access_rights"],
      record::ParseJsonOrThrow(
          R"({"base":{"api_name":"Base","api_id":"base","versions":["Default"],"allowed_urls":null}})"));
  // The user has no provider tokens here, and they are still written, as empty strings.
  EXPECT_EQ(
      key["meta_data"],
      record::ParseJsonOrThrow(
          R"({"Origin":"QUELP","AuthProviderUserID":"u1","AuthProviderSource":"ADProvider","AccessToken":"","AccessTokenSecret":""})"));
  EXPECT_EQ(key["tags"], record::ParseJsonOrThrow(R"(["OrvOrigin-QUELP"])"));
  EXPECT_TRUE(key["oauth_keys"].is_null());
  EXPECT_EQ(key["basic_auth_data"], record::ParseJsonOrThrow(R"({"password":"","hash_type":""})"));
  EXPECT_EQ(key["monitor"], record::ParseJsonOrThrow(R"({"trigger_limits":null})"));
  EXPECT_EQ(key["quota_renews"], 60);
  // A member added to or removed from the key record changes this count, so the number has to be
  // updated with it.
  EXPECT_EQ(key.size(), 23u) << "every member is always written";
}

TEST_F(OrvApiTest, HooksServeServerApisWithoutNetworkOrLogging) {
  std::vector<std::string> seen;
  api_.CustomDispatcher = [&](const Endpoint& path, std::string_view method, std::string_view cred,
                              const Body& body) {
    // The hook writes down what it was given, with "-" for a call without a body, so the checks
    // can tell a missing body from an empty one.
    seen.push_back(std::string(method) + " " + path + " " + std::string(cred) + " " +
                   body.value_or("-"));
    return DispatchResult{"{}", 200, std::nullopt};
  };
  api_.CustomSuperDispatcher = [&](const Endpoint& path, std::string_view method, const Body&) {
    seen.push_back(std::string(method) + " " + path);
    // A hook reports failure through the error field, which must reach the caller of the nonce
    // request.
    return DispatchResult{"", 401, orv::Error("refused")};
  };
  // The token itself contains the placeholder text, to show that only the one in the path template
  // is replaced.
  auto revoked = api_.InvalidateToken(kCred, "base", "ab{APIID}");
  EXPECT_FALSE(revoked.error);
  auto admin = api_.CreateAdminSSONonce(record::Json::object());
  ASSERT_TRUE(admin.error);
  auto by_email = api_.GetDeveloper(kCred, "a b@x.com");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::string("DELETE /api/apis/base/keys/ab{APIID} ") + kCred + " -");
  EXPECT_EQ(seen[1], "POST /admin/sso");
  EXPECT_EQ(seen[2], std::string("GET /api/portal/developers/email/a+b%40x.com ") + kCred + " -");
  EXPECT_TRUE(dashboard_.Requests().empty());
  // Hooked calls skip the "Calling: " line of the HTTP route.
  EXPECT_EQ(captured_.Count("Calling: "), 0);
}

TEST_F(OrvApiTest, DeveloperUpdateSendsBackEveryMemberRead) {
  // The route is given in escaped form, as the client sends it. The "extra" member stands for data
  // the client must carry through without knowing it.
  dashboard_.On("GET", "/api/portal/developers/ssokey/u1%40github.com",
                {.body = R"({"id":"5f1a2b3c4d5e6f7081929394","email":"","password":"kept",
                  "nonce":"old","org_id":"o","extra":{"x":[1,2]},"fields":{"a":"b"}})"});
  dashboard_.On("PUT", "/api/portal/developers/5f1a2b3c4d5e6f7081929394", {.body = "{}"});
  auto found = api_.GetDeveloperBySSOKey(kCred, "u1@github.com");
  ASSERT_FALSE(found.error);
  EXPECT_TRUE(found.authorised);
  EXPECT_EQ(found.developer.Password, "kept");
  // Just the e-mail and nonce change; the password is sent too and keeps the value that was read.
  found.developer.Email = "new@x.com";
  found.developer.Nonce = "n2";
  ASSERT_TRUE(api_.UpdateDeveloper(kCred, found.developer));
  auto sent = dashboard_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  auto body = record::ParseJsonOrThrow(sent[1].body);
  // The nested value survives because the update starts from the document read and not from the
  // typed fields.
  EXPECT_EQ(body["extra"], record::ParseJsonOrThrow(R"({"x":[1,2]})"));
  EXPECT_EQ(body["email"], "new@x.com");
  EXPECT_EQ(body["nonce"], "n2");
  EXPECT_EQ(body["password"], "kept");
  EXPECT_EQ(body["org_id"], "o");
}

TEST_F(OrvApiTest, NoLineShowsCredentialSecretTokenOrNonce) {
  // Secrets are planted in replies, even failed ones, as well as in arguments and configuration,
  // so both the success and the failure lines are put to the test.
  dashboard_.SetResponse(
      {.status = 500, .body = R"({"Meta":"nonce-secret","key_id":"key-secret"})"});
  dashboard_.On("POST", "/admin/sso", {.body = R"({"Meta":"nonce-secret"})"});
  // The refused revocation has the token in its path and again in the reply body.
  dashboard_.On("DELETE", "/api/apis/b/keys/tok-secret", {.status = 403, .body = "tok-secret"});
  gateway_.SetResponse({.body = R"({"access_token":"at-secret"})"});
  quelp::ProviderUser user;
  user.AccessToken = "provider-token-secret";
  user.AccessTokenSecret = "provider-secret";
  (void)api_.CreateSSONonce(kCred, record::Json::object());
  (void)api_.InvalidateToken(kCred, "b", "tok-secret");
  (void)api_.RequestStandardToken("o", "p", "b", kCred, 60, user);
  (void)api_.RequestOAuthToken("api", "r", "token", "c", "client-secret", "o", "p", "b", user);
  // With an endpoint that is no URL and the credential inside the path, the last call checks that
  // the address is masked when it cannot be used as well.
  api_.DashboardConfig.Endpoint = "not a url";
  (void)api_.DispatchDashboard("/x/" + std::string(kCred), "GET", kCred, std::nullopt);
  std::string logged = captured_.AllText();
  // Without this check an empty log would pass the search below and prove nothing.
  ASSERT_NE(logged.find("Calling: "), std::string::npos) << "the calls were logged";
  for (const char* secret :
       {kCred, "admin-secret", "gw-secret", "nonce-secret", "key-secret", "tok-secret", "at-secret",
        "provider-token-secret", "provider-secret", "client-secret"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
  }
}

}  // namespace
}  // namespace orv::identitybroker::orvapi
