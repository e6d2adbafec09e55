/*
 * Drives social sign-ins end to end against local fakes, and checks the begin's redirect for the
 * published services. The fixture plays the browser: Begin stores the login cookie, and Callback
 * sends it back with a query the test chooses. OidcRoundTrip chains the two, taking state and
 * nonce from the redirect so that a test can spoil one claim at a time. Tests that point a service
 * at a fake change process-wide settings and put the published ones back afterwards.
 */
#include "identitybroker/providers/social_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providers/social_adapters.hpp"
#include "identitybroker/providers/social_services.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/http/message/url.hpp"
#include "platform/oauthclient/oidc.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"
#include "tests/support/identitybroker/recording_handler.hpp"
#include "tests/support/python_fake.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;
using Json = record::Json;

// The login cookie's signing key, set before the helper is first made.
const bool kSessionKeySet = [] {
  ::setenv("ORV_IB_SESSION_SECRET", "social-test-key", 1);
  return true;
}();

// Gives the first value of the key, decoded. A missing key and an empty value both come back as
// "", so a test for presence has to check that the result is not empty.
std::string QueryOf(std::string_view url, const char* key) {
  auto q = url.find('?');
  auto values = http::ParseQuery(q == std::string_view::npos ? "" : url.substr(q + 1));
  auto it = values.find(key);
  return it == values.end() ? "" : it->second.front();
}

// Each test gets a fresh identity provider, recording handler, cookie and log capture, so the
// counts they hold start at zero.
class SocialTest : public ::testing::Test {
 protected:
  // Discovery documents are cached outside the fixture. Clearing them keeps one test's document
  // from serving the next, and lets the round trip count exactly one discovery request.
  SocialTest() { platform::oauthclient::ClearDiscoveryCache(); }

  Json OidcConfig(Json scopes = Json::array({"email"})) const {
    return {{"UseProviders",
             {{{"Name", "openid-connect"},
               {"Key", "client-1"},
               {"Secret", "client-secret"},
               {"DiscoverURL", idp_.discovery_url()},
               {"Scopes", scopes}}}},
            {"CallbackBaseURL", "https://sso.example"}};
  }

  // Builds a provider through the real Init, so configuration errors come back to the test as a
  // result. The profile ID "p1" is the one that the request paths and the expected callback
  // addresses use.
  Result<std::unique_ptr<Social>> Make(const Json& config,
                                       quelp::ProfileConstraint constraints = {}) {
    auto social = std::make_unique<Social>();
    quelp::Profile profile;
    profile.ID = "p1";
    profile.ProviderConstraints = constraints;
    if (auto ok = social->Init(handler_, profile, record::DumpJson(config)); !ok) {
      return std::unexpected(ok.error());
    }
    return social;
  }

  // The begin: its answer, with the login cookie kept for the callback.
  http::Response Begin(Social& social, const std::string& provider) {
    http::Request r;
    r.method = "GET";
    r.target = r.path = "/auth/p1/" + provider;
    http::Response w;
    social.Handle(w, r, {{"provider", provider}});
    std::string set_cookie(w.Header().Get("Set-Cookie"));
    // Keeps just the name=value part, as a browser would, and drops attributes such as the path.
    // Each Begin overwrites the cookie, so a callback belongs to the latest one.
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    return w;
  }

  http::Response Callback(Social& social, const std::string& provider, const std::string& query,
                          bool with_cookie = true) {
    http::Request r;
    r.method = "GET";
    r.path = "/auth/p1/" + provider + "/callback";
    r.raw_query = query;
    r.target = r.path + "?" + query;
    if (with_cookie) r.headers.Set("Cookie", cookie_);
    // No router runs here, so the path parameters it would extract are filled in by hand;
    // HandleCallback copies them to find the provider.
    r.params = {{"id", "p1"}, {"provider", provider}};
    http::Response w;
    social.HandleCallback(w, r, error::HandleError);
    return w;
  }

  // A whole OpenID Connect round trip whose ID token has `claims` changed as given; the
  // callback's answer.
  http::Response OidcRoundTrip(const Json& claim_changes, bool other_key = false,
                               quelp::ProfileConstraint constraints = {}) {
    auto begin_side = Make(OidcConfig(), constraints);
    EXPECT_TRUE(begin_side) << begin_side.error().message;
    auto begun = Begin(**begin_side, "openid-connect");
    const std::string location(begun.Header().Get("Location"));
    // The nonce has to come from this begin's redirect. With a fixed one, each token would fail
    // the nonce check before the claim under test mattered.
    auto claims = idp_.Claims("client-1", QueryOf(location, "nonce"));
    // The given claims replace the defaults of the same name, and the others stay valid. A value
    // that is not an object leaves the claims as they are.
    if (claim_changes.is_object()) claims.update(claim_changes);
    idp_.AnswerToken(claims, other_key);
    // The callback runs on a second Social object, which shows that the login state travels in the
    // cookie and not in the provider's memory.
    auto callback_side = Make(OidcConfig(), constraints);
    return Callback(**callback_side, "openid-connect",
                    "code=c1&state=" + percent::QueryEscape(QueryOf(location, "state")));
  }

  test_support::OidcFake idp_;
  std::shared_ptr<test_support::RecordingIdentityHandler> handler_ =
      std::make_shared<test_support::RecordingIdentityHandler>();
  std::string cookie_;
  test_support::CapturedEntries log_{log::Get()};
};

// The begin must send the client ID, a state and the full callback address, and must set the
// session cookie that the callback will need.
TEST_F(SocialTest, BeginRedirectsWithClientIdCallbackAndCookie) {
  auto social = Make({{"UseProviders", {{{"Name", "github"}, {"Key", "gh-id"}, {"Secret", "s"}}}},
                      {"CallbackBaseURL", "https://sso.example/base"}});
  ASSERT_TRUE(social);
  auto w = Begin(**social, "github");
  EXPECT_EQ(w.Status(), 307);
  const std::string location(w.Header().Get("Location"));
  EXPECT_TRUE(location.starts_with("https://github.com/login/oauth/authorize?")) << location;
  EXPECT_EQ(QueryOf(location, "client_id"), "gh-id");
  // Searched for in its encoded form, because QueryOf would decode it and hide a missing escape.
  // The "/base" path of the configured address has to survive in it.
  EXPECT_NE(location.find(
                "redirect_uri=https%3A%2F%2Fsso.example%2Fbase%2Fauth%2Fp1%2Fgithub%2Fcallback"),
            std::string::npos)
      << location;
  EXPECT_FALSE(QueryOf(location, "state").empty());
  EXPECT_TRUE(cookie_.starts_with("_gothic_session=")) << cookie_;
}

// "GitHub" selects no adapter because names compare exactly, yet Init succeeds. Both the absent
// "gitlab" and the differently cased "github" therefore fail at the begin, with the broker's JSON
// error.
TEST_F(SocialTest, UnknownAdapterAnswersTheBrokersError) {
  auto social = Make({{"UseProviders", {{{"Name", "GitHub"}, {"Key", "k"}}}},
                      {"CallbackBaseURL", "https://sso.example"}});
  ASSERT_TRUE(social);
  for (const char* name : {"gitlab", "github"}) {
    auto w = Begin(**social, name);
    EXPECT_EQ(w.Status(), 400);
    EXPECT_EQ(
        record::ParseJsonOrThrow(w.Body()),
        Json({{"Status", "error"}, {"Error", std::string("no provider for ") + name + " exists"}}))
        << w.Body();
  }
}

// The unchanged claims must get through signature, nonce and constraint checks and arrive as one
// user, with the name filled in from the user info request.
TEST_F(SocialTest, OpenIDConnectRoundTripReachesTheIdentityHandler) {
  auto w = OidcRoundTrip({});
  ASSERT_EQ(w.Body(), "signed in") << log_.AllText();
  ASSERT_EQ(handler_->users.size(), 1u);
  const auto& user = handler_->users[0];
  EXPECT_EQ(user.UserID, "user-1");
  EXPECT_EQ(user.Email, "ida@corp.example");
  EXPECT_EQ(user.Name, "Ida Info") << "merged from user info";
  EXPECT_EQ(user.Provider, "openid-connect");
  EXPECT_EQ(user.AccessToken, "at-1");
  EXPECT_FALSE(user.IDToken.empty());
  // The token request carried the code and the client's credentials.
  for (const auto& req : idp_.stub().Requests()) {
    // The stub also records the discovery and other requests, so those are passed over.
    if (req.Path() != "/token") continue;
    auto form = http::ParseQuery(req.body);
    EXPECT_EQ(form["code"].front(), "c1");
    EXPECT_EQ(form["client_id"].front(), "client-1");
    EXPECT_EQ(form["redirect_uri"].front(), "https://sso.example/auth/p1/openid-connect/callback");
  }
  // Two Social objects were initialised during the round trip, so a single hit shows that the
  // second took the document from the cache.
  EXPECT_EQ(idp_.stub().Hits("/.well-known/openid-configuration"), 1) << "kept between requests";
}

// Each case spoils one property of an otherwise valid token, so the expected text shows which
// check refused it. The signature case keeps the claims and signs with another key.
TEST_F(SocialTest, ForgedIDTokensAreRefused) {
  struct Case {
    const char* name;
    Json changes;
    bool other_key;
    const char* error;
  };
  for (const auto& c : {
           Case{"signature", Json::object(), true, "signature does not verify"},
           Case{"audience", {{"aud", "someone-else"}}, false, "audience does not match"},
           Case{"issuer", {{"iss", "https://evil.example"}}, false, "issuer does not match"},
           Case{"expiry", {{"exp", 1000}}, false, "has expired"},
           Case{"nonce", {{"nonce", "replayed"}}, false, "nonce does not match"},
       }) {
    auto w = OidcRoundTrip(c.changes, c.other_key);
    EXPECT_EQ(w.Status(), 200) << c.name;
    EXPECT_NE(w.Body().find(c.error), std::string::npos) << c.name << ": " << w.Body();
    EXPECT_TRUE(w.Body().ends_with("\n")) << c.name;
    // The handler is shared by the whole loop, so an identity let through in one case would also
    // fail the cases after it.
    EXPECT_TRUE(handler_->users.empty()) << c.name;
  }
}

// The two refusals differ: without the cookie there is no session to compare with, while with it
// the guessed state is compared and rejected. Both must happen before the code is sent to the
// token endpoint.
TEST_F(SocialTest, CallbackWithoutCookieOrWithAnotherState) {
  auto social = Make(OidcConfig());
  ASSERT_TRUE(social);
  auto begun = Begin(**social, "openid-connect");
  auto no_cookie = Callback(**social, "openid-connect", "code=c1&state=x", false);
  EXPECT_EQ(no_cookie.Body(), "could not find a matching session for this request\n");
  auto wrong_state = Callback(**social, "openid-connect", "code=c1&state=guessed");
  EXPECT_EQ(wrong_state.Body(), "state token mismatch\n");
  EXPECT_TRUE(handler_->users.empty());
  EXPECT_EQ(idp_.stub().Hits("/token"), 0) << "no code exchanged";
}

TEST_F(SocialTest, ConstraintsRefuseWithRedirectOrError) {
  // "evilcorp.example" ends in the letters of "corp.example" but has no dot before them, so it
  // counts as a different domain. With no FailureRedirect configured, the refusal goes to the
  // error handler with status 400.
  auto refused =
      OidcRoundTrip({{"email", "x@evilcorp.example"}}, false, {.Domain = "corp.example"});
  EXPECT_EQ(refused.Status(), 400);
  EXPECT_EQ(record::ParseJsonOrThrow(refused.Body())["Error"], "Constraint failed");
  // The empty domain skips that check, so the refusal can come only from the group constraint. It
  // also logs the one warning counted below.
  auto group = OidcRoundTrip({}, false, {.Domain = "", .Group = "admins"});
  EXPECT_EQ(group.Status(), 400) << "a group cannot be checked, so it never passes";
  EXPECT_EQ(log_.Count("Social Auth does not support Group constraints"), 1);
  // A subdomain of the configured domain passes, which shows that the refusal above was not caused
  // by the constraint merely being set.
  auto ok = OidcRoundTrip({{"email", "x@eu.corp.example"}}, false, {.Domain = "corp.example"});
  EXPECT_EQ(ok.Body(), "signed in");
}

TEST(EmailDomainMatches, TailsAndExactDomains) {
  struct Case {
    const char* email;
    const char* constraint;
    bool match;
  };
  for (const auto& c : {
           Case{"x@example.com", "example.com", true},
           Case{"x@EXAMPLE.com", "example.COM", true},
           Case{"x@mail.example.com", "example.com", true},
           Case{"x@evilexample.com", "example.com", false},
           Case{"x@example.com.evil", "example.com", false},
           Case{"a@b@example.com", "example.com", true},
           Case{"x@example.com@evil.io", "example.com", false},
           Case{"x@example.com", "@example.com", true},
           Case{"x@mail.example.com", "@example.com", false},
           Case{"no-at-sign", "example.com", false},
           Case{"", "example.com", false},
       }) {
    EXPECT_EQ(EmailDomainMatches(c.email, c.constraint), c.match) << c.email << " " << c.constraint;
  }
}

// Init can fail while decoding its configuration or while making an adapter. The first two cases
// stop at the decoding; the last two decode well and fail in discovery, one on an HTML answer and
// one on a scheme that is not HTTP.
TEST_F(SocialTest, InitRefusesBadConfigurationAndFailedDiscovery) {
  idp_.stub().On("GET", "/not-json", {.body = "<html>"});
  struct Case {
    const char* name;
    std::string config;
  };
  for (
      const auto& c : {
          Case{"not JSON", "{"},
          Case{"wrong type", R"({"UseProviders":"github"})"},
          Case{"discovery not JSON",
               record::DumpJson(Json{{"UseProviders",
                                      {{{"Name", "openid-connect"},
                                        {"DiscoverURL", idp_.issuer() + "/not-json"}}}}})},
          Case{
              "discovery not http",
              R"({"UseProviders":[{"Name":"openid-connect","DiscoverURL":"file:///etc/passwd"}]})"},
      }) {
    Social social;
    EXPECT_FALSE(social.Init(handler_, quelp::Profile{}, c.config)) << c.name;
  }
}

// "openid" keeps its place when configured and is appended otherwise, so it is neither lost nor
// doubled.
TEST_F(SocialTest, OpenIDScopesAndLaterElementsWin) {
  EXPECT_EQ(OpenIDScopes({"email", "openid", "profile"}),
            (std::vector<std::string>{"email", "openid", "profile"}));
  EXPECT_EQ(OpenIDScopes({"email"}), (std::vector<std::string>{"email", "openid"}));
  EXPECT_EQ(OpenIDScopes({}), (std::vector<std::string>{"openid"}));
  // Two elements of the same name are both accepted, and the registry ends up with the later one,
  // so the begin must carry the key "second".
  auto social =
      Make({{"UseProviders",
             {{{"Name", "dropbox"}, {"Key", "first"}}, {{"Name", "dropbox"}, {"Key", "second"}}}},
            {"CallbackBaseURL", "https://sso.example/"}});
  ASSERT_TRUE(social);
  auto w = Begin(**social, "dropbox");
  const std::string location(w.Header().Get("Location"));
  EXPECT_EQ(QueryOf(location, "client_id"), "second");
  // The trailing slash of the base stays, giving "//auth". The address is joined without being
  // normalised, and a service that compares callback addresses exactly would see this form.
  EXPECT_EQ(QueryOf(location, "redirect_uri"), "https://sso.example//auth/p1/dropbox/callback");
}

// Checks the table of published services through real begins. No secret is configured, since a
// begin only builds a redirect and the secret matters later, when the code is exchanged.
TEST_F(SocialTest, EveryOAuth2AdapterRedirectsToItsService) {
  struct Case {
    const char* name;
    const char* authorize_prefix;
  };
  for (const auto& c : {
           Case{"github", "https://github.com/login/oauth/authorize?"},
           Case{"gplus", "https://accounts.google.com/o/oauth2/auth?"},
           Case{"linkedin", "https://www.linkedin.com/oauth/v2/authorization?"},
           Case{"dropbox", "https://www.dropbox.com/oauth2/authorize?"},
           Case{"digitalocean", "https://cloud.digitalocean.com/v1/oauth/authorize?"},
           Case{"bitbucket", "https://bitbucket.org/site/oauth2/authorize?"},
           Case{"salesforce", "https://login.salesforce.com/services/oauth2/authorize?"},
       }) {
    auto social = Make({{"UseProviders", {{{"Name", c.name}, {"Key", "id-1"}}}},
                        {"CallbackBaseURL", "https://sso.example"}});
    ASSERT_TRUE(social) << c.name;
    auto w = Begin(**social, c.name);
    const std::string location(w.Header().Get("Location"));
    EXPECT_EQ(w.Status(), 307) << c.name;
    EXPECT_TRUE(location.starts_with(c.authorize_prefix)) << location;
    EXPECT_EQ(QueryOf(location, "client_id"), "id-1") << c.name;
    EXPECT_EQ(QueryOf(location, "redirect_uri"),
              std::string("https://sso.example/auth/p1/") + c.name + "/callback");
  }
}

TEST_F(SocialTest, OAuth2RoundTripTakesThePrimaryConfirmedAddress) {
  // Paths that are not set up answer 404, so a request to an unexpected address fails the sign-in
  // instead of passing unnoticed.
  test_support::HttpStub service({.status = 404, .body = "{}"});
  service.On("POST", "/token", {.body = R"({"access_token":"gh-at","token_type":"bearer"})"});
  service.On("GET", "/user", {.body = R"({"id":12,"login":"octo","name":"Oct O","email":null})"});
  service.On("GET", "/emails",
             {.body = R"([{"email":"old@x.example","primary":false,"verified":true},)"
                      R"({"email":"main@x.example","primary":true,"verified":true}])"});
  const auto published = *FindSocialService("github");
  // Starting from the published entry keeps its scopes and field names, so the test covers the
  // real mapping and swaps just the addresses.
  auto stand_in = published;
  stand_in.endpoints = {service.url() + "/authorize", service.url() + "/token"};
  stand_in.profile_url = service.url() + "/user";
  stand_in.emails_url = service.url() + "/emails";
  OverrideSocialService("github", stand_in);
  const Json config = {
      {"UseProviders", {{{"Name", "github"}, {"Key", "gh-id"}, {"Secret", "gh-s"}}}},
      {"CallbackBaseURL", "https://sso.example"}};
  auto social = Make(config);
  ASSERT_TRUE(social);
  auto begun = Begin(**social, "github");
  const std::string location(begun.Header().Get("Location"));
  auto w = Callback(**social, "github",
                    "code=gh-code&state=" + percent::QueryEscape(QueryOf(location, "state")));
  // Put back before the assertion below, because a failed ASSERT leaves the test at once and later
  // tests would still see the local addresses.
  OverrideSocialService("github", published);
  ASSERT_EQ(w.Body(), "signed in") << log_.AllText();
  const auto& user = handler_->users.at(0);
  // The service sends the number 12, and the identity carries it as text.
  EXPECT_EQ(user.UserID, "12");
  EXPECT_EQ(user.NickName, "octo");
  EXPECT_EQ(user.Email, "main@x.example");
  EXPECT_EQ(user.AccessToken, "gh-at");
  EXPECT_EQ(user.Provider, "github");
  for (const auto& req : service.Requests()) {
    if (req.Path() == "/user" || req.Path() == "/emails") {
      EXPECT_EQ(req.Header("Authorization"), "Bearer gh-at") << req.Path();
    }
  }
}

// Runs the three signed OAuth 1.0a steps against a separate Python process, which knows the
// consumer key and secret and checks the signatures with its own code.
TEST_F(SocialTest, OAuth1RoundTripSignedAsAnIndependentImplementationChecks) {
  const int port = test_support::FreeLoopbackPort();
  test_support::PythonFake service("identitybroker/oauth1_fake.py",
                                   {std::to_string(port), "consumer-key", "consumer-secret"});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const OAuth1Service published = TwitterService();
  // The addresses go by position: request token, authorize, access token, profile.
  OverrideTwitterService(
      {base + "/request_token", base + "/authorize", base + "/access_token", base + "/profile"});
  const Json config = {
      {"UseProviders",
       {{{"Name", "twitter"}, {"Key", "consumer-key"}, {"Secret", "consumer-secret"}}}},
      {"CallbackBaseURL", "https://sso.example"}};
  auto social = Make(config);
  ASSERT_TRUE(social);
  auto begun = Begin(**social, "twitter");
  EXPECT_EQ(begun.Status(), 307) << begun.Body();
  EXPECT_EQ(begun.Header().Get("Location"), base + "/authorize?oauth_token=req-1");

  const std::string kept_cookie = cookie_;
  // The login began with token "req-1", so a callback naming "req-2" belongs to another login. It
  // is refused even though its verifier is the right one.
  auto forged = Callback(**social, "twitter", "oauth_token=req-2&oauth_verifier=ver-1");
  EXPECT_EQ(forged.Body(), "oauth_token does not match the login session\n");
  cookie_ = kept_cookie;
  auto w = Callback(**social, "twitter", "oauth_token=req-1&oauth_verifier=ver-1");
  OverrideTwitterService(published);
  ASSERT_EQ(w.Body(), "signed in") << log_.AllText();
  const auto& user = handler_->users.at(0);
  EXPECT_EQ(user.UserID, "42");
  EXPECT_EQ(user.NickName, "tess");
  EXPECT_EQ(user.Email, "tess@birds.example");
  EXPECT_EQ(user.AccessToken, "acc-1");
  EXPECT_EQ(user.AccessTokenSecret, "acc-secret");

  auto log = platform::curl::Get(base + "/log");
  ASSERT_TRUE(log);
  // The fake lists the requests it received. Exactly one access token line shows that the forged
  // callback was refused before anything was exchanged.
  EXPECT_EQ(log->body, "/request_token ok\n/access_token ok\n/profile ok");
}

}  // namespace
}  // namespace orv::identitybroker::providers
