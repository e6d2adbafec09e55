/*
 * Drives LoginSession through whole sign-ins with fake providers, a real SignedCookieStore and
 * predictable states. A typical test calls Begin, takes the cookie out of the response, and feeds
 * it back through Callback to CompleteUserAuth, as a browser would. FakeProvider puts its name and
 * the state in the saved session and returns that text as the user id, so a result shows which
 * sign-in was restored. Its call counter shows whether a refused callback got as far as the
 * provider. The remaining tests cover name lookup, the provider registry and the choice of signing
 * key.
 */
#include "identitybroker/loginsession/login_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "identitybroker/log/broker_log.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"

namespace orv::identitybroker::loginsession {
namespace {

namespace http = platform::http;
using providerregistry::AuthSession;
using providerregistry::Provider;
using providerregistry::ProviderRegistry;

// A provider whose saved session is "<provider>:<state>" and whose user id is that text.
class FakeProvider : public Provider {
 public:
  FakeProvider(std::string name, std::string callback, bool uses_state = true)
      : name_(std::move(name)), callback_(std::move(callback)), uses_state_(uses_state) {}

  // Keeps a plain pointer to the provider that made it, so that provider must outlive the session;
  // the tests hold their providers in shared pointers.
  class Session : public AuthSession {
   public:
    Session(FakeProvider* owner, std::string saved) : owner_(owner), saved_(std::move(saved)) {}
    // Leaves the state out of the address, so the redirect test can compare Location with a fixed
    // text.
    Result<std::string> GetAuthURL() const override {
      return "https://idp.example/" + owner_->name_ + "/authorize";
    }
    Status Authorize(Provider&, const http::Values& params) override {
      // Counted before the parameters are looked at, so a count of 0 means the provider was never
      // reached, not merely that it refused.
      ++owner_->authorize_calls;
      if (!params.contains("code")) return Fail("no code");
      return Ok();
    }
    std::string Marshal() const override { return saved_; }

   private:
    FakeProvider* owner_;
    std::string saved_;
  };

  std::string Name() const override { return name_; }
  std::string CallbackURL() const override { return callback_; }
  bool UsesState() const override { return uses_state_; }
  Result<std::unique_ptr<AuthSession>> BeginAuth(std::string_view state) override {
    return std::make_unique<Session>(this, name_ + ":" + std::string(state));
  }
  // Accepts whatever text it is given, so a refusal seen in these tests comes from LoginSession or
  // the cookie store, not from parsing here.
  Result<std::unique_ptr<AuthSession>> UnmarshalSession(std::string_view saved) override {
    return std::make_unique<Session>(this, std::string(saved));
  }
  Result<quelp::ProviderUser> FetchUser(AuthSession& session) override {
    quelp::ProviderUser user;
    // Github begun with state1 yields "github:state1", which can only come from the session kept
    // in the cookie.
    user.UserID = session.Marshal();
    user.Provider = name_;
    return user;
  }

  int authorize_calls = 0;

 private:
  std::string name_;
  std::string callback_;
  bool uses_state_;
};

// Takes the text between the first '=' and the first ';'. For "_gothic_session=abc; Path=/" these
// are at 15 and 19, so 19 - 15 - 1 = 3 characters are kept. Any '=' padding inside the value
// stays, because the first '=' is the one after the name.
std::string CookieValueOf(std::string_view set_cookie) {
  auto eq = set_cookie.find('=');
  auto semi = set_cookie.find(';');
  return std::string(set_cookie.substr(eq + 1, semi - eq - 1));
}

// One helper and one registry with two providers, built anew for each test, so the states start
// again at state1 every time.
class LoginSessionTest : public ::testing::Test {
 protected:
  LoginSessionTest() {
    helper_.Store = std::make_shared<SignedCookieStore>("test-key", kLoginCookieLifetime);
    int n = 0;
    // The counter is captured by value and lives inside the function object, so the first sign-in
    // gets state1 and the second state2.
    helper_.GetState = [n](const http::Request&) mutable { return "state" + std::to_string(++n); };
    helper_.AuthErrorHandler = error::HandleError;
    // One callback is https and the other http, so both outcomes of the Secure flag can be seen.
    github_ =
        std::make_shared<FakeProvider>("github", "https://dash.example/auth/p1/github/callback");
    openid_ = std::make_shared<FakeProvider>("openid-connect", "http://dash.example/cb");
    registry_.UseProviders({github_, openid_});
  }

  // Begins a sign-in and answers the browser's cookie.
  std::string Begin(const std::string& provider, http::Response& w) {
    // The request carries no cookie, so each sign-in begun here starts from empty session values.
    http::Request r;
    helper_.BeginAuthHandler(w, r, registry_, {{"provider", provider}});
    // Expects success, so tests of a failing begin call the helper directly instead.
    EXPECT_EQ(w.Status(), 307);
    return CookieValueOf(w.Header().Get("Set-Cookie"));
  }
  http::Request Callback(const std::string& cookie, const std::string& query) {
    http::Request r;
    r.raw_query = query;
    // With an empty cookie the header is left out altogether, which the store treats as no cookie
    // rather than a bad one.
    if (!cookie.empty()) r.headers.Set("Cookie", std::string(kSessionName) + "=" + cookie);
    return r;
  }

  LoginSession helper_;
  ProviderRegistry registry_;
  std::shared_ptr<FakeProvider> github_, openid_;
  test_support::CapturedEntries quiet_{log::Own()};
};

TEST(GetProviderName, PrefersProviderThenColonForm) {
  EXPECT_EQ(*getProviderName({{"provider", "a"}, {":provider", "b"}}), "a");
  // An empty "provider" counts as missing and does not hide the colon form.
  EXPECT_EQ(*getProviderName({{"provider", ""}, {":provider", "b"}}), "b");
  auto none = getProviderName({{"provider", ""}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "you must select a provider");
}

TEST(ProviderRegistry, LaterProviderOfSameNameWinsAndMissingNameIsNamed) {
  ProviderRegistry registry;
  auto first = std::make_shared<FakeProvider>("x", "");
  auto second = std::make_shared<FakeProvider>("x", "");
  registry.UseProviders({first, second});
  EXPECT_EQ(registry.GetProviders().size(), 1u);
  // The registry keeps one provider for a name, and it is the one later in the list.
  EXPECT_EQ(registry.GetProvider("x").value(), second);
  auto missing = registry.GetProvider("gitlab");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no provider for gitlab exists");
  registry.ClearProviders();
  EXPECT_TRUE(registry.GetProviders().empty());
}

TEST_F(LoginSessionTest, BeginRedirectsAndSetsShortLivedProtectedCookie) {
  http::Response w;
  Begin("github", w);
  EXPECT_EQ(w.Header().Get("Location"), "https://idp.example/github/authorize");
  std::string set_cookie(w.Header().Get("Set-Cookie"));
  EXPECT_TRUE(set_cookie.starts_with("_gothic_session=")) << set_cookie;
  for (const char* part : {"Path=/", "Max-Age=600", "HttpOnly", "Secure", "SameSite=Lax"})
    EXPECT_NE(set_cookie.find(part), std::string::npos) << part << " in " << set_cookie;

  // The second provider's callback is plain http, where a Secure cookie would not come back.
  http::Response plain;
  Begin("openid-connect", plain);
  EXPECT_EQ(std::string(plain.Header().Get("Set-Cookie")).find("Secure"), std::string::npos)
      << "an http callback gets no Secure cookie";
}

TEST_F(LoginSessionTest, CallbackCompletesWithOwnProviderAndClearsCookie) {
  http::Response w1, w2;
  std::string github_cookie = Begin("github", w1);
  std::string openid_cookie = Begin("openid-connect", w2);

  http::Response cb1, cb2;
  // Both sign-ins are begun before either ends, and they complete in reverse order, so each has to
  // be finished from its own cookie and state.
  auto user2 = helper_.CompleteUserAuth(cb2, Callback(openid_cookie, "state=state2&code=c"),
                                        registry_, {{"provider", "openid-connect"}});
  auto user1 = helper_.CompleteUserAuth(cb1, Callback(github_cookie, "state=state1&code=c"),
                                        registry_, {{"provider", "github"}});
  ASSERT_TRUE(user1) << user1.error().message;
  ASSERT_TRUE(user2) << user2.error().message;
  EXPECT_EQ(user1->UserID, "github:state1");
  EXPECT_EQ(user2->UserID, "openid-connect:state2");
  std::string cleared(cb1.Header().Get("Set-Cookie"));
  // Clear sends an empty value, and its negative max_age comes out as Max-Age=0, which makes the
  // browser drop the cookie at once.
  EXPECT_TRUE(cleared.starts_with("_gothic_session=;")) << cleared;
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;
}

TEST_F(LoginSessionTest, CallbackFailuresNameTheirCause) {
  http::Response begun;
  std::string cookie = Begin("github", begun);
  std::string tampered = cookie;
  // The first character belongs to the timestamp. It is swapped for another digit, so the cookie
  // keeps its form and only the signature gives it away.
  tampered[0] = tampered[0] == '1' ? '2' : '1';
  struct Case {
    std::string cookie;
    std::string query;
    std::string want;
  };
  // The cases follow the order of the checks: no cookie, a broken signature, text with no '|' to
  // split at, a wrong state, and no state at all.
  for (const auto& c :
       {Case{"", "state=state1&code=c", "could not find a matching session for this request"},
        Case{tampered, "state=state1&code=c", "cannot get session store"},
        Case{"garbage", "state=state1&code=c", "cannot get session store"},
        Case{cookie, "state=other&code=c", "state token mismatch"},
        Case{cookie, "code=c", "state token mismatch"}}) {
    http::Response w;
    auto user = helper_.CompleteUserAuth(w, Callback(c.cookie, c.query), registry_,
                                         {{"provider", "github"}});
    ASSERT_FALSE(user) << c.query;
    EXPECT_EQ(user.error().message, c.want) << c.cookie << " " << c.query;
  }
  // The counter adds up over the loop, so one check covers all the cases.
  EXPECT_EQ(github_->authorize_calls, 0) << "the provider is never asked on a bad callback";
}

// Two profiles offer a provider of the same name: a sign-in begun at one completes only at its
// own callback, and the other's provider is never asked.
TEST_F(LoginSessionTest, CallbackOfAnotherProfileIsRefused) {
  // Same provider name, so the registry lookup succeeds, and the state in the query is the right
  // one too; only the callback address differs.
  auto other_openid =
      std::make_shared<FakeProvider>("openid-connect", "http://dash.example/auth/p2/cb");
  ProviderRegistry other_profile;
  other_profile.UseProviders({other_openid});
  http::Response begun;
  const std::string cookie = Begin("openid-connect", begun);

  http::Response elsewhere;
  auto refused = helper_.CompleteUserAuth(elsewhere, Callback(cookie, "state=state1&code=c"),
                                          other_profile, {{"provider", "openid-connect"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this sign-in was begun at another profile or provider");
  EXPECT_EQ(other_openid->authorize_calls, 0);

  http::Response own;
  // The refusal cleared the cookie only in its own response. The test still sends its copy, which
  // completes at the callback where it was begun.
  auto user = helper_.CompleteUserAuth(own, Callback(cookie, "state=state1&code=c"), registry_,
                                       {{"provider", "openid-connect"}});
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(user->UserID, "openid-connect:state1");
}

TEST_F(LoginSessionTest, CookieOlderThanLifetimeIsRefused) {
  auto now = std::chrono::system_clock::now();
  // The clock reads `now` by reference, so moving the variable ages the cookie without waiting.
  helper_.Store->SetClock([&] { return now; });
  http::Response begun;
  std::string cookie = Begin("github", begun);
  // 601 seconds against a limit of 600; at exactly 600 the store would still accept the cookie.
  now += kLoginCookieLifetime + std::chrono::seconds(1);
  http::Response w;
  auto user = helper_.CompleteUserAuth(w, Callback(cookie, "state=state1&code=c"), registry_,
                                       {{"provider", "github"}});
  ASSERT_FALSE(user);
  // The store's own message about expiry is not passed on: CompleteUserAuth answers one message
  // for any failure to read the cookie.
  EXPECT_EQ(user.error().message, "cannot get session store");
}

TEST_F(LoginSessionTest, BeginFailureAnswersJsonError) {
  http::Response w;
  http::Request r;
  // The lookup fails before a session is begun, and the registry's message reaches the body
  // through HandleError.
  helper_.BeginAuthHandler(w, r, registry_, {{"provider", "gitlab"}});
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.Body(), R"({"Status":"error","Error":"no provider for gitlab exists"})");
}

TEST_F(LoginSessionTest, StoreWithoutKeyFailsBegin) {
  helper_.Store = std::make_shared<SignedCookieStore>("", kLoginCookieLifetime);
  http::Response w;
  http::Request r;
  // Without a key the store's Get fails too, but GetAuthURL takes that for an unreadable cookie
  // and goes on; it is Save that ends the attempt, before any cookie is set.
  auto url = helper_.GetAuthURL(w, r, registry_, {{"provider", "github"}});
  EXPECT_FALSE(url);
  EXPECT_FALSE(w.Header().Has("Set-Cookie"));
}

// A null pointer in a case means the variable is unset.
TEST(KeyFromEnv, PrefersBrokerSecretAndWarnsAsDocumented) {
  struct Case {
    const char* legacy;
    const char* broker;
    std::string want;
    std::string warning;  // empty: none
  };
  for (const auto& c :
       {Case{"old", nullptr, "old", ""},
        Case{"old", "new", "new",
             "SESSION_SECRET is deprecated, ORV_IB_SESSION_SECRET overrides it when you set both."},
        Case{nullptr, "new", "new", ""},
        Case{nullptr, nullptr, "",
             "LOGIN SESSION: no ORV_IB_SESSION_SECRET environment variable is set."}}) {
    // Both variables are set or unset in each round, so neither the previous case nor the
    // environment the tests run in can leak into the result.
    c.legacy ? ::setenv("SESSION_SECRET", c.legacy, 1) : ::unsetenv("SESSION_SECRET");
    c.broker ? ::setenv("ORV_IB_SESSION_SECRET", c.broker, 1) : ::unsetenv("ORV_IB_SESSION_SECRET");
    // Made anew for each case, so the count below covers only this call's warnings.
    test_support::CapturedEntries captured(log::Own());
    EXPECT_EQ(KeyFromEnv(), c.want);
    auto records = captured.Records();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty()) << captured.AllText();
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, orv::log::Level::Warning);
      // Only the start is compared, because the warning about a missing key goes on with advice.
      EXPECT_TRUE(records[0].message.starts_with(c.warning)) << records[0].message;
    }
  }
  ::unsetenv("SESSION_SECRET");
  ::unsetenv("ORV_IB_SESSION_SECRET");
}

}  // namespace
}  // namespace orv::identitybroker::loginsession
