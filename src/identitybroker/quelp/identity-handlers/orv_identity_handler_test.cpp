/*
 * Runs the identity handler through whole sign-ins and checks the browser's answer, the requests
 * sent and the token left in the cache. The fixture routes both dispatchers of the API object into
 * one FakeServer, while OAuth requests go to an HTTP stub on a local port. SignIn builds a new
 * handler each time, so state passes from one sign-in to the next only through the fixture's
 * cache, user and scripted servers. Replies must be scripted before SignIn, because a call without
 * one counts as a failed 404.
 */
#include "identitybroker/quelp/identity-handlers/orv_identity_handler.hpp"

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/memory_backend.hpp"

namespace orv::identitybroker::identityhandlers {
namespace {

namespace http = platform::http;
using orvapi::DispatchResult;

// The server's two APIs as the hooks see them: answers by "METHOD path", calls recorded.
struct FakeServer {
  // Both APIs share this map, and the key does not name the API: "POST /api/sso" and "POST
  // /admin/sso" differ by path alone.
  std::map<std::string, DispatchResult> answers;
  struct Call {
    // `api` is "dash" or "admin"; `cred` is empty for admin calls, whose dispatcher receives no
    // credential.
    std::string api, method, path, cred, body;
  };
  // Kept in call order, so tests can take the first entry as the nonce request and the last as the
  // final write.
  std::vector<Call> calls;

  DispatchResult Answer(std::string api, const std::string& path, std::string_view method,
                        std::string_view cred, const orvapi::Body& body) {
    // Recorded before the lookup, so refused and unscripted calls are counted too. An absent body
    // is stored as "".
    calls.push_back({api, std::string(method), path, std::string(cred), body.value_or("")});
    auto it = answers.find(std::string(method) + " " + path);
    // The portal tests lean on this default: a developer lookup nobody scripted fails with 404 and
    // so reads as an unknown developer.
    if (it == answers.end())
      return {"{}", 404, orv::Error("Response code from dashboard was not 200!")};
    return it->second;
  }
  // Counts exact matches, so a path must be given in its escaped form. The comparison yields 0 or
  // 1 per call, as `+` binds tighter than `==`, which binds tighter than `+=`.
  int Count(const std::string& method_path) const {
    int n = 0;
    for (const auto& c : calls) n += c.method + " " + c.path == method_path;
    return n;
  }
};

DispatchResult Ok200(std::string body) { return {std::move(body), 200, std::nullopt}; }
// The status matters as much as the error: the handler treats 401 differently from 500.
DispatchResult Failed(int status) { return {"{}", status, orv::Error("refused")}; }

class IdentityHandlerTest : public ::testing::Test {
 protected:
  IdentityHandlerTest() {
    // The lambdas capture the fixture, so the API object must not be used once the fixture is
    // gone.
    api_->CustomDispatcher = [this](const orvapi::Endpoint& path, std::string_view method,
                                    std::string_view cred, const orvapi::Body& body) {
      return server_.Answer("dash", path, method, cred, body);
    };
    api_->CustomSuperDispatcher = [this](const orvapi::Endpoint& path, std::string_view method,
                                         const orvapi::Body& body) {
      return server_.Answer("admin", path, method, "", body);
    };
    // The stub is a member and already constructed here, so its port is known.
    api_->GatewayConfig = {"http://127.0.0.1", std::to_string(gateway_.port()), "gw"};
    user_.UserID = "u1";
    user_.Provider = "github";
    user_.Email = "ann@x.com";
    user_.FirstName = "Ann";
  }

  // `handler_config` is JSON text; "null" gives a profile without any handler settings.
  quelp::Profile MakeProfile(std::string_view action, const char* handler_config) {
    quelp::Profile p;
    p.ID = "p1";
    p.OrgID = "org1";
    p.ActionType = std::string(action);
    p.MatchedPolicyID = "pol";
    p.ReturnURL = "https://portal.example/sso";
    p.IdentityHandlerConfig = record::ParseJsonOrThrow(handler_config);
    return p;
  }

  // Runs one sign-in with a fresh handler, as the factory does per request.
  http::Response SignIn(const quelp::Profile& profile) {
    OrvIdentityHandler handler(api_, cache_);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_TRUE(handler.Init(std::any(profile)));
    http::Response w;
    handler.CompleteIdentityAction(w, http::Request{}, std::any(user_), profile);
    return w;
  }

  FakeServer server_;
  test_support::HttpStub gateway_{test_support::CannedResponse{.status = 404}};
  std::shared_ptr<orvapi::OrvAPI> api_ = std::make_shared<orvapi::OrvAPI>();
  // Outlives each handler, which is how a second sign-in finds the token remembered by the first.
  std::shared_ptr<test_support::MemoryBackend> cache_ =
      std::make_shared<test_support::MemoryBackend>();
  quelp::ProviderUser user_;
  // Collects the broker's log entries so that tests can check that no nonce, token or credential
  // is written there.
  test_support::CapturedEntries captured_{log::Own()};
};

constexpr const char* kCredConfig = R"({"DashboardCredential":"cred-1"})";

TEST_F(IdentityHandlerTest, DashboardLoginRedirectsWithNonce) {
  server_.answers["POST /api/sso"] = Ok200(R"({"Status":"ok","Meta":"nonce-abc"})");
  auto profile = MakeProfile(quelp::kGenerateOrLoginUserProfile, kCredConfig);
  // The user's raw "groups" value "devs" is looked up in the mapping and must arrive as GroupID
  // "g1".
  profile.CustomUserGroupField = "groups";
  profile.UserGroupMapping = {{"devs", "g1"}};
  user_.RawData = {{"groups", "devs"}};
  auto w = SignIn(profile);
  EXPECT_EQ(w.Status(), 301);
  EXPECT_EQ(w.Header().Get("Location"), "https://portal.example/sso?nonce=nonce-abc");
  // One call in total: when the user API answers, the admin API is not asked.
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].cred, "cred-1");
  // Compared as parsed JSON, so neither member order nor spacing matters.
  EXPECT_EQ(record::ParseJsonOrThrow(server_.calls[0].body),
            record::ParseJsonOrThrow(
                R"({"ForSection":"dashboard","OrgID":"org1","EmailAddress":"ann@x.com",
                                    "DisplayName":"Ann","GroupID":"g1"})"));
  EXPECT_EQ(captured_.AllText().find("nonce-abc"), std::string::npos);
}

TEST_F(IdentityHandlerTest, LoginFailuresAnswerPlainText) {
  struct Case {
    const char* name;
    DispatchResult user_api;
    // Empty leaves the admin route unscripted, for cases that must not reach it.
    std::optional<DispatchResult> admin_api;
    std::string return_url;
    std::string want;
    int admin_calls;
  };
  // Only the 500 falls back to the admin API. The 401 ends the sign-in although the admin API
  // would have given a nonce, and a reply whose Meta is a number also fails without a second try.
  std::vector<Case> cases = {
      {"refused credential ends sign-in", Failed(401), Ok200(R"({"Meta":"n"})"), "https://r",
       "Login failed", 0},
      {"both APIs fail", Failed(500), Failed(500), "https://r", "Login failed", 1},
      {"reply without nonce", Ok200(R"({"Meta":5})"), std::nullopt, "https://r", "Login failed", 0},
      {"no return URL", Ok200(R"({"Meta":"n"})"), std::nullopt, "",
       "Check with your admin why there's no URI defined", 0},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so calls and answers left by the previous case would distort
    // the counts.
    server_.calls.clear();
    server_.answers.clear();
    server_.answers["POST /api/sso"] = c.user_api;
    if (c.admin_api) server_.answers["POST /admin/sso"] = *c.admin_api;
    auto profile = MakeProfile(quelp::kGenerateOrLoginUserProfile, kCredConfig);
    profile.ReturnURL = c.return_url;
    auto w = SignIn(profile);
    // Failures are told by the text alone; the status stays 200.
    EXPECT_EQ(w.Status(), 200) << c.name;
    EXPECT_EQ(w.Body(), c.want) << c.name;
    EXPECT_EQ(server_.Count("POST /admin/sso"), c.admin_calls) << c.name;
  }
}

TEST_F(IdentityHandlerTest, PortalLoginCreatesUnknownDeveloper) {
  server_.answers["POST /api/sso"] = Ok200(R"({"Meta":"n1"})");
  server_.answers["POST /api/portal/developers"] = Ok200("{}");
  auto w = SignIn(MakeProfile(quelp::kGenerateOrLoginDeveloperProfile, kCredConfig));
  EXPECT_EQ(w.Status(), 301);
  EXPECT_EQ(w.Header().Get("Location"), "https://portal.example/sso?nonce=n1");
  // The "@" is escaped as %40 in the path, while the sso_key in the body below keeps it plain.
  EXPECT_EQ(server_.Count("GET /api/portal/developers/ssokey/u1%40github.com"), 1);
  ASSERT_EQ(server_.Count("POST /api/portal/developers"), 1);
  // Creation is the last request, after the nonce and the lookup, so the record can carry the
  // nonce "n1".
  auto created = record::ParseJsonOrThrow(server_.calls.back().body);
  EXPECT_EQ(created["email"], "ann@x.com");
  EXPECT_EQ(created["nonce"], "n1");
  EXPECT_EQ(created["sso_key"], "u1@github.com");
  EXPECT_EQ(created["org_id"], "org1");
  EXPECT_EQ(created["id"], "");
  // Only the length is checked, since the test does not know the generated value.
  EXPECT_EQ(created["password"].get<std::string>().size(), 36u);
  EXPECT_EQ(created["inactive"], false);
  auto sso = record::ParseJsonOrThrow(server_.calls[0].body);
  EXPECT_EQ(sso["ForSection"], "portal");
}

TEST_F(IdentityHandlerTest, PortalLoginUpdatesKnownDeveloperKeepingPassword) {
  server_.answers["POST /api/sso"] = Ok200(R"({"Meta":"n2"})");
  server_.answers["GET /api/portal/developers/ssokey/claimed%40github.com"] =
      Ok200(R"({"id":"5f1a2b3c4d5e6f7081929394","email":"old@x.com","password":"kept","nonce":"n0",
                "subscriptions":{"a":"k"},"custom":"stays"})");
  // The path uses the id from the lookup's reply.
  server_.answers["PUT /api/portal/developers/5f1a2b3c4d5e6f7081929394"] = Ok200("{}");
  auto profile = MakeProfile(quelp::kGenerateOrLoginDeveloperProfile, kCredConfig);
  profile.CustomUserIDField = "sub";
  profile.ReturnURL = "";
  user_.RawData = {{"sub", "claimed"}};
  auto w = SignIn(profile);
  EXPECT_EQ(w.Body(), "Success! (Have you set a return URL?)");
  ASSERT_EQ(server_.Count("PUT /api/portal/developers/5f1a2b3c4d5e6f7081929394"), 1);
  auto updated = record::ParseJsonOrThrow(server_.calls.back().body);
  EXPECT_EQ(updated["password"], "kept");
  EXPECT_EQ(updated["nonce"], "n2");
  EXPECT_EQ(updated["email"], "old@x.com");
  EXPECT_EQ(updated["custom"], "stays");
  EXPECT_EQ(updated["subscriptions"], record::ParseJsonOrThrow(R"({"a":"k"})"));
}

TEST_F(IdentityHandlerTest, PortalLoginRefusedCredentialFails) {
  server_.answers["POST /api/sso"] = Ok200(R"({"Meta":"n"})");
  // Unlike a 404, a 401 says nothing about whether the developer exists, so none may be created.
  server_.answers["GET /api/portal/developers/ssokey/u1%40github.com"] = Failed(401);
  auto w = SignIn(MakeProfile(quelp::kGenerateOrLoginDeveloperProfile, kCredConfig));
  EXPECT_EQ(w.Body(), "Login failed");
  EXPECT_EQ(server_.Count("POST /api/portal/developers"), 0);
}

TEST_F(IdentityHandlerTest, TemporaryKeyRevokesPreviousKeyOfSameUserAndProfile) {
  const char* config =
      R"({"DashboardCredential":"cred-1","TokenAuth":{"BaseAPIID":"base1","Expires":60}})";
  auto profile = MakeProfile(quelp::kGenerateTemporaryAuthToken, config);
  server_.answers["POST /api/keys"] = Ok200(R"({"key_id":"key-1"})");
  auto first = SignIn(profile);
  EXPECT_EQ(first.Status(), 301);
  // The token travels in the fragment after "#", which browsers do not send to the server.
  EXPECT_EQ(first.Header().Get("Location"), "https://portal.example/sso#token=key-1");
  EXPECT_EQ(server_.Count("DELETE /api/apis/base1/keys/key-1"), 0);
  // The cache key joins the profile id and the identity with "-". The value is JSON text, hence
  // the inner quotes.
  EXPECT_EQ(cache_->entries["p1-u1@github.com"], "\"key-1\"");

  server_.answers["POST /api/keys"] = Ok200(R"({"key_id":"key-2"})");
  server_.answers["DELETE /api/apis/base1/keys/key-1"] = Ok200("{}");
  // Without a return URL the second sign-in answers with the key reply itself instead of a
  // redirect.
  profile.ReturnURL = "";
  auto second = SignIn(profile);
  EXPECT_EQ(server_.Count("DELETE /api/apis/base1/keys/key-1"), 1);
  EXPECT_EQ(second.Header().Get("Content-Type"), "application/json");
  EXPECT_EQ(second.Body(), R"({"key_id":"key-2"})");
  EXPECT_EQ(cache_->entries["p1-u1@github.com"], "\"key-2\"");
  for (const char* secret : {"key-1", "key-2", "cred-1"})
    EXPECT_EQ(captured_.AllText().find(secret), std::string::npos) << secret;
}

TEST_F(IdentityHandlerTest, OneTokenPerApiCanBeSwitchedOffButTokenIsStillRemembered) {
  // Stands in for an earlier sign-in; the quotes are needed because the store holds JSON text.
  cache_->entries["p1-u1@github.com"] = "\"old\"";
  auto profile = MakeProfile(quelp::kGenerateTemporaryAuthToken,
                             R"({"DisableOneTokenPerAPI":true,"TokenAuth":{"BaseAPIID":"b"}})");
  server_.answers["POST /api/keys"] = Ok200(R"({"key_id":"new"})");
  SignIn(profile);
  EXPECT_EQ(server_.Count("DELETE /api/apis/b/keys/old"), 0);
  EXPECT_EQ(cache_->entries["p1-u1@github.com"], "\"new\"");
}

TEST_F(IdentityHandlerTest, RevocationFailuresStopOnlyForRefusedCredential) {
  auto profile =
      MakeProfile(quelp::kGenerateTemporaryAuthToken, R"({"TokenAuth":{"BaseAPIID":"b"}})");
  server_.answers["POST /api/keys"] = Ok200(R"({"key_id":"new"})");
  for (int status : {401, 500}) {
    // Restored for each status, since a sign-in that succeeds replaces the entry with "new".
    cache_->entries["p1-u1@github.com"] = "\"old\"";
    server_.answers["DELETE /api/apis/b/keys/old"] = Failed(status);
    server_.calls.clear();
    auto w = SignIn(profile);
    // A 401 stops the action before a new key is requested; a 500 is tolerated, and the old key's
    // failed removal does not block the sign-in.
    if (status == 401) {
      EXPECT_EQ(w.Body(), "Auth token generation failed due to invalid user credentials.");
      EXPECT_EQ(server_.Count("POST /api/keys"), 0);
    } else {
      EXPECT_EQ(server_.Count("POST /api/keys"), 1);
      EXPECT_EQ(w.Status(), 301);
    }
  }
}

TEST_F(IdentityHandlerTest, TokenRequestFailureAnswersPlainText) {
  auto profile =
      MakeProfile(quelp::kGenerateTemporaryAuthToken, R"({"TokenAuth":{"BaseAPIID":"b"}})");
  server_.answers["POST /api/keys"] = Failed(500);
  EXPECT_EQ(SignIn(profile).Body(), "Auth token generation failed");
  auto oauth = MakeProfile(quelp::kGenerateOAuthTokenForClient, "null");
  EXPECT_EQ(SignIn(oauth).Body(), "OAuth token generation failed")
      << "no OAuth section: no client id";
}

TEST_F(IdentityHandlerTest, OAuthTokenAsJsonOrRedirect) {
  // The fragment in redirect_to holds percent escapes, so that decoding or re-encoding it on the
  // way would show.
  const std::string reply =
      R"({"access_token":"at-1","expires_in":3600,"redirect_to":"https://app/cb#a=%2Fb%3D1","token_type":"bearer"})";
  gateway_.On("POST", "/listen/orv/oauth/authorize-client/", {.body = reply});
  auto config = [](bool no_redirect) {
    return std::string(
               R"({"OAuth":{"APIListenPath":"listen","RedirectURI":"https://app/cb","ResponseType":"token",
           "ClientId":"c1","Secret":"s","BaseAPIID":"b","NoRedirect":)") +
           (no_redirect ? "true" : "false") + "}}";
  };
  // With NoRedirect the gateway's reply is passed on unchanged, and its access token is still
  // remembered.
  auto json = SignIn(MakeProfile(quelp::kGenerateOAuthTokenForClient, config(true).c_str()));
  EXPECT_EQ(json.Header().Get("Content-Type"), "application/json");
  EXPECT_EQ(json.Body(), reply);
  EXPECT_EQ(cache_->entries["p1-u1@github.com"], "\"at-1\"");

  // The second sign-in finds "at-1" in the cache and must revoke it first.
  server_.answers["DELETE /api/apis/b/keys/at-1"] = Ok200("{}");
  auto redirect = SignIn(MakeProfile(quelp::kGenerateOAuthTokenForClient, config(false).c_str()));
  EXPECT_EQ(redirect.Status(), 301);
  // The target is the reply's redirect_to, with its escapes intact, not the profile's return URL.
  EXPECT_EQ(redirect.Header().Get("Location"), "https://app/cb#a=%2Fb%3D1");
  EXPECT_EQ(server_.Count("DELETE /api/apis/b/keys/at-1"), 1);

  // This reply has no redirect_to, so there is nowhere to send the browser and the answer is an
  // empty 200.
  gateway_.On("POST", "/listen/orv/oauth/authorize-client/",
              {.body = R"({"access_token":"at-2"})"});
  auto empty = SignIn(MakeProfile(quelp::kGenerateOAuthTokenForClient, config(false).c_str()));
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_EQ(empty.Body(), "");
  EXPECT_EQ(captured_.AllText().find("at-1"), std::string::npos);
}

TEST_F(IdentityHandlerTest, InitRefusesWhatIsNotAProfileAndTokenAuthWithoutBaseApi) {
  OrvIdentityHandler handler(api_, cache_);
  // A std::any holding a string is refused through the returned status rather than by an
  // exception.
  EXPECT_FALSE(handler.Init(std::any(std::string("x"))));
  auto refused = handler.Init(
      std::any(MakeProfile(quelp::kGenerateTemporaryAuthToken, R"({"TokenAuth":{}})")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Base API cannot be empty");
}

}  // namespace
}  // namespace orv::identitybroker::identityhandlers
