// The OAuth server driven through its manager over the real storage and a real Redis, the
// password grant over basic-auth users too.
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/basic_auth_users.hpp"
#include "gatewaylib/oauth/manager.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/bcrypt.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// The rate of 7 differs from the fixture policy's 3, so a test can tell which of the two a session
// was built from. The org_id shows up as the start of the issued token.
constexpr std::string_view kKeyRules = R"({"org_id":"org1","rate":7,"per":1,"quota_max":-1})";

// Values are appended under their name, so giving a name twice builds a repeated parameter. The
// method keeps its default, which the token endpoint accepts.
OAuthRequest Form(std::initializer_list<std::pair<std::string, std::string>> values,
                  std::string authorization = {}) {
  OAuthRequest request;
  request.authorization = std::move(authorization);
  for (const auto& [name, value] : values) request.form[name].push_back(value);
  return request;
}

std::string Basic(std::string_view user, std::string_view password) {
  return "Basic " + base64::StdEncode(std::string(user) + ":" + std::string(password));
}

// A storage whose writes of codes or grants fail, as a Redis that refuses them would.
class RefusingStorage : public RedisOsinStorage {
 public:
  using RedisOsinStorage::RedisOsinStorage;
  // Both flags start out false, so the fixture can store its client and the other tests run on the
  // real storage. The refusal comes before the base class is called, so nothing is written to
  // Redis.
  bool refuse_codes = false;
  bool refuse_grants = false;
  Status SaveAuthorize(const AuthorizeData& data) override {
    if (refuse_codes) return Fail("OOM command not allowed", ErrorKind::kRemote);
    return RedisOsinStorage::SaveAuthorize(data);
  }
  Status SaveAccess(AccessData& data) override {
    if (refuse_grants) return Fail("OOM command not allowed", ErrorKind::kRemote);
    return RedisOsinStorage::SaveAccess(data);
  }
};

// Wires the real manager, engine, token generator and storage to a Redis of its own. Client "c1"
// with secret "s1" and policy "p1" is in place before each test body runs.
class OAuthServer : public ::testing::Test {
 protected:
  OAuthServer() {
    // The configuration is global to the process, so it is reset here to keep one test's settings
    // out of the next.
    config::SetGlobal(config::Config{});
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto client = platform::redis::NewClient(options);
    // Sessions and OAuth records share one Redis client but have separate key prefixes: "apikey-"
    // here, the API's own prefix for the storage below. Tests rely on this when they look up a
    // token under both.
    keys_ = std::make_shared<session::SessionManager>(
        std::make_shared<storage::RedisCluster>(client, "apikey-", false));
    storage_ = std::make_shared<RefusingStorage>(
        std::make_shared<storage::RedisCluster>(client, StoragePrefix("api1"), false), "org1",
        keys_);
    ServerConfig conf;
    conf.ErrorStatusCode = 403;
    conf.AllowedAuthorizeTypes = {"code", "token"};
    // "assertion" is allowed although the Server below is given no verifier. The first row of
    // SecurityTable depends on that combination.
    conf.AllowedAccessTypes = {"authorization_code", "refresh_token", "password",
                               "client_credentials", "assertion"};
    server_ = std::make_shared<Server>(conf, storage_, std::make_shared<AuthorizeTokenGenDefault>(),
                                       std::make_shared<AccessTokenGenerator>());
    manager_ = std::make_unique<OAuthManager>(server_);
    OAuthClient client_record{.ClientID = "c1",
                              .ClientSecret = "s1",
                              .ClientRedirectURI = "http://client.example/cb",
                              .MetaData = {{"tier", "gold"}},
                              .PolicyID = "p1"};
    // EXPECT rather than ASSERT, because a failing ASSERT returns from the function with a value,
    // which a constructor cannot do.
    EXPECT_TRUE(storage_->SetClient("c1", "org1", client_record, false));
    user::Policy policy;
    // Differs on purpose from the client's "org1": the start of a token then shows whether its
    // organisation came from the policy or from the key rules.
    policy.OrgID = "org-of-policy";
    policy.Rate = 3;
    policy.Per = 60;
    session::SetPolicies({{"p1", policy}});
  }
  // Policies are global to the process as well, so they are cleared for the tests that follow.
  ~OAuthServer() override { session::SetPolicies({}); }

  // Replies come back as text, so integer answers such as those of EXISTS and TTL are compared as
  // "0" or "1" or parsed with stoi.
  std::string Redis(const std::vector<std::string>& command) { return redis_.Command(command); }
  std::string Key(std::string_view name) { return StoragePrefix("api1") + std::string(name); }

  // A code for the key rules, through the trusted backend's call.
  std::string IssueCode(std::string scope = "read write") {
    auto response =
        manager_->HandleAuthorisation(Form({{"response_type", "code"},
                                            {"client_id", "c1"},
                                            {"redirect_uri", "http://client.example/cb"},
                                            {"state", "xyz"},
                                            {"scope", scope}}),
                                      true, std::string(kKeyRules));
    EXPECT_FALSE(response.IsError) << response.Output.dump();
    return response.Output.value("code", "");
  }

  // The nullptr selects the overload that takes a PasswordCheck and becomes an empty function
  // there. This grant does not ask for a user, so the check is not needed.
  Response Exchange(const std::string& code) {
    return manager_->HandleAccess(Form({{"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"redirect_uri", "http://client.example/cb"}},
                                       Basic("c1", "s1")),
                                  nullptr);
  }

  // Declared first, so the server is running before the constructor asks for its address, and it
  // is destroyed last, after the storage and managers that talk to it.
  test_support::RedisServer redis_;
  std::shared_ptr<session::SessionManager> keys_;
  std::shared_ptr<RefusingStorage> storage_;
  std::shared_ptr<Server> server_;
  std::unique_ptr<OAuthManager> manager_;
};

// Follows one code through its whole life: issued, stored with a time limit, exchanged for a token
// and a refresh token, then refused on a second use. Redis is read directly at each stage, so the
// stored records are checked as well as the answers.
TEST_F(OAuthServer, AuthorisationCodeGrantIssuesATokenWhoseSessionIsTheKeyRules) {
  auto authorised =
      manager_->HandleAuthorisation(Form({{"response_type", "code"},
                                          {"client_id", "c1"},
                                          {"redirect_uri", "http://client.example/cb"},
                                          {"state", "xyz"}}),
                                    true, std::string(kKeyRules));
  ASSERT_FALSE(authorised.IsError) << authorised.Output.dump();
  std::string code = authorised.Output["code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9_-]{22}"))) << code;
  // The body adds redirect_to, the URL with code and state already in its query, to the output's
  // own fields. Keys come out in alphabetical order and the text ends with a newline.
  std::string body = OutputBody(authorised);
  EXPECT_EQ(body, R"({"code":")" + code + R"(","redirect_to":"http://client.example/cb?code=)" +
                      code + R"(&state=xyz","state":"xyz"})" + "\n");
  // TTL counts down in seconds, so the test accepts a range: at most the full 250, and a little
  // less if the run is slow.
  int code_ttl = std::stoi(Redis({"TTL", Key("oauth-authorize." + code)}));
  EXPECT_GT(code_ttl, 240);
  EXPECT_LE(code_ttl, 250);

  auto issued = Exchange(code);
  ASSERT_FALSE(issued.IsError) << issued.Output.dump();
  std::string token = issued.Output["access_token"];
  std::string refresh = issued.Output["refresh_token"];
  EXPECT_EQ(issued.Output["token_type"], "bearer");
  EXPECT_EQ(issued.Output["expires_in"], 3600);
  EXPECT_EQ(refresh.size(), 48u);
  EXPECT_TRUE(token.starts_with("org1")) << token;
  // The exchange removed the code's record, which is why the second exchange at the end fails.
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-authorize." + code)}), "0");
  int access_ttl = std::stoi(Redis({"TTL", Key("oauth-access." + token)}));
  EXPECT_GT(access_ttl, 3590);
  EXPECT_LE(access_ttl, 3600);
  // TTL answers in seconds: 1209600 is 14 days of 86400 seconds, far longer than the hour given to
  // the access token.
  EXPECT_EQ(Redis({"TTL", Key("oauth-refresh." + refresh)}), "1209600");
  // The client's sorted set lists its tokens. With one token issued, the whole range is that token
  // alone.
  EXPECT_EQ(Redis({"ZRANGE", Key("oauth-client-tokens.c1"), "0", "-1"}), token);
  // The token is a key: its session is the key rules, with the client's meta data and id.
  auto session = record::DecodeJson<user::SessionState>(Redis({"GET", "apikey-" + token}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Rate, 7);
  EXPECT_EQ(session->OauthClientID, "c1");
  EXPECT_EQ(session->MetaData["tier"], "gold");
  // The code is spent.
  auto again = Exchange(code);
  ASSERT_TRUE(again.IsError);
  EXPECT_EQ(again.Output["error"], "invalid_grant");
  // The status is the ErrorStatusCode set in the fixture.
  EXPECT_EQ(again.StatusCode, 403);
}

// No redirect_uri is sent, so the client's registered URI is used. The token travels after "#"
// instead of in the query.
TEST_F(OAuthServer, ImplicitGrantAnswersInTheFragmentWithoutARefreshToken) {
  auto response = manager_->HandleAuthorisation(
      Form({{"response_type", "token"}, {"client_id", "c1"}, {"state", "s 1"}}), true,
      std::string(kKeyRules));
  ASSERT_FALSE(response.IsError) << response.Output.dump();
  EXPECT_FALSE(response.Output.contains("refresh_token"));
  std::string token = response.Output["access_token"];
  auto redirect = response.GetRedirectUrl();
  ASSERT_TRUE(redirect);
  // In the fragment the space of "s 1" is written "%20", while the query of an error redirect uses
  // "+".
  EXPECT_EQ(*redirect, "http://client.example/cb#access_token=" + token +
                           "&expires_in=3600&state=s%201&token_type=bearer");
  // An implicit token is a usable key like that of any other grant: its session is stored under
  // the same prefix.
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + token}), "1");
}

// This grant has no resource owner and so no key rules. The session comes from policy "p1", named
// in the client's record: its rate of 3 and its organisation, which starts the token.
TEST_F(OAuthServer, ClientCredentialsGrantBuildsTheSessionFromTheClientsPolicy) {
  auto response = manager_->HandleAccess(
      Form({{"grant_type", "client_credentials"}}, Basic("c1", "s1")), nullptr);
  ASSERT_FALSE(response.IsError) << response.Output.dump();
  EXPECT_FALSE(response.Output.contains("refresh_token"));
  std::string token = response.Output["access_token"];
  EXPECT_TRUE(token.starts_with("org-of-policy")) << token;
  auto session = record::DecodeJson<user::SessionState>(Redis({"GET", "apikey-" + token}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Rate, 3);
  EXPECT_EQ(session->PolicyIDs(), std::vector<std::string>{"p1"});

  // Without a policy there is nothing to build the session from: nothing is issued.
  session::SetPolicies({});
  auto refused = manager_->HandleAccess(
      Form({{"grant_type", "client_credentials"}}, Basic("c1", "s1")), nullptr);
  ASSERT_TRUE(refused.IsError);
  EXPECT_EQ(refused.Output["error"], "server_error");
}

TEST_F(OAuthServer, PasswordGrantAsksTheUserCheck) {
  // Stands in for the caller's users: returning key rules accepts the user, returning nullopt
  // refuses it.
  PasswordCheck check = [](const std::string& user,
                           const std::string& password) -> std::optional<std::string> {
    if (user == "alice" && password == "right") return std::string(kKeyRules);
    return std::nullopt;
  };
  auto wrong = manager_->HandleAccess(
      Form({{"grant_type", "password"}, {"username", "alice"}, {"password", "wrong"}},
           Basic("c1", "s1")),
      check);
  ASSERT_TRUE(wrong.IsError);
  EXPECT_EQ(wrong.Output["error"], "access_denied");
  auto right = manager_->HandleAccess(
      Form({{"grant_type", "password"}, {"username", "alice"}, {"password", "right"}},
           Basic("c1", "s1")),
      check);
  ASSERT_FALSE(right.IsError) << right.Output.dump();
  EXPECT_TRUE(right.Output.contains("refresh_token"));
  // The error differs from the access_denied of a wrong password: the engine refuses an absent
  // password itself, before the check is asked.
  auto missing = manager_->HandleAccess(
      Form({{"grant_type", "password"}, {"username", "alice"}}, Basic("c1", "s1")), check);
  EXPECT_EQ(missing.Output["error"], "invalid_grant");
}

// A refresh may keep or narrow the scope but not widen it, and a successful one removes the
// earlier grant. The steps build on each other: a refused refresh, a narrowing one, one without a
// scope, then a reuse.
TEST_F(OAuthServer, RefreshReplacesTheGrantAndNeverWidensItsScope) {
  auto first = Exchange(IssueCode("read write"));
  ASSERT_FALSE(first.IsError);
  std::string old_token = first.Output["access_token"];
  std::string old_refresh = first.Output["refresh_token"];
  auto refresh = [&](const std::string& token, const std::string& scope) {
    return manager_->HandleAccess(
        Form({{"grant_type", "refresh_token"}, {"refresh_token", token}, {"scope", scope}},
             Basic("c1", "s1")),
        nullptr);
  };
  // "admin" is not part of the granted "read write", so the whole request is refused rather than
  // cut down to "read". The refresh token survives and is used again below.
  auto wider = refresh(old_refresh, "read admin");
  ASSERT_TRUE(wider.IsError);
  EXPECT_EQ(wider.Output["error"], "invalid_scope");

  std::string token = first.Output["access_token"];
  std::string refresh_token = old_refresh;
  auto narrower = refresh(refresh_token, "read");
  ASSERT_FALSE(narrower.IsError) << narrower.Output.dump();
  EXPECT_EQ(narrower.Output["scope"], "read");
  // All three records of the old grant must be gone: the refresh token, the access token and the
  // session. If the session stayed, the old token would still work as a key.
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-refresh." + refresh_token)}), "0");
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-access." + token)}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + token}), "0");
  std::string new_token = narrower.Output["access_token"];
  auto stored = record::DecodeJson<AccessData>(Redis({"GET", Key("oauth-access." + new_token)}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AccessData.value("AccessToken", ""), token);  // the chain of grants
  // An empty scope takes over that of the grant being refreshed. That is now "read", so the
  // earlier narrowing holds and "write" does not come back.
  auto unchanged = refresh(narrower.Output["refresh_token"], "");
  ASSERT_FALSE(unchanged.IsError);
  EXPECT_EQ(unchanged.Output["scope"], "read");
  EXPECT_EQ(refresh(narrower.Output["refresh_token"], "").Output["error"], "invalid_grant")
      << "spent by its use";
  (void)old_token;
}

// A token request refused after the code or refresh token was read (another client presents
// it, another redirect URI, a wider scope) leaves it in place: the right request that follows
// is served.
TEST_F(OAuthServer, RefusedExchangesLeaveTheCodeAndTheRefreshTokenInPlace) {
  // A second client with valid credentials of its own, so the refusals below are about who owns
  // the code or token, not about failed authentication.
  OAuthClient other{.ClientID = "c2",
                    .ClientSecret = "s2",
                    .ClientRedirectURI = "http://other.example/cb",
                    .PolicyID = "p1"};
  ASSERT_TRUE(storage_->SetClient("c2", "org1", other, false));
  auto code_request = [](const std::string& code, const std::string& redirect,
                         const std::string& credentials) {
    return Form({{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect}},
                credentials);
  };
  // The name also serves as input: except for the "another client" row, it is the redirect URI
  // sent with the exchange.
  struct Case {
    std::string name;
    std::string error;
  };
  const std::string code = IssueCode();
  // "/cb/other" lies below the registered path and would pass in an authorise request. It is
  // refused here because an exchange must repeat the URI the code was issued for, which is "/cb".
  for (const Case& c : std::vector<Case>{
           {"http://client.example/cb/other", "invalid_request"},
           {"http://client.example/other", "invalid_request"},
           {"another client", "invalid_grant"},
       }) {
    auto refused = c.name == "another client"
                       ? manager_->HandleAccess(
                             code_request(code, "http://other.example/cb", Basic("c2", "s2")),
                             nullptr)
                       : manager_->HandleAccess(code_request(code, c.name, Basic("c1", "s1")),
                                                nullptr);
    EXPECT_EQ(refused.Output.value("error", ""), c.error) << c.name;
    // Checked after each row, since every refusal must leave the code in place for the next row
    // and for the valid exchange after the loop.
    EXPECT_EQ(Redis({"EXISTS", Key("oauth-authorize." + code)}), "1") << c.name;
  }
  auto granted = Exchange(code);
  ASSERT_FALSE(granted.IsError) << granted.Output.dump();
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-authorize." + code)}), "0");

  // The same pattern for the refresh token: two refusals, a look at the stored record, then a
  // request that succeeds.
  const std::string refresh_token = granted.Output["refresh_token"];
  auto refresh = [&](const std::string& scope, const std::string& credentials) {
    return manager_->HandleAccess(
        Form({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"scope", scope}},
             credentials),
        nullptr);
  };
  // The other client gets invalid_client here, whereas presenting another client's code gave
  // invalid_grant.
  EXPECT_EQ(refresh("", Basic("c2", "s2")).Output["error"], "invalid_client");
  EXPECT_EQ(refresh("read admin", Basic("c1", "s1")).Output["error"], "invalid_scope");
  EXPECT_EQ(Redis({"EXISTS", Key("oauth-refresh." + refresh_token)}), "1");
  auto refreshed = refresh("read", Basic("c1", "s1"));
  EXPECT_FALSE(refreshed.IsError) << refreshed.Output.dump();
}

// Requests that try to get past the redirect or client checks, each with the error it must get.
TEST_F(OAuthServer, SecurityTable) {
  struct Case {
    std::string name;
    OAuthRequest request;
    bool authorise;  // an authorise request (else a token request)
    std::string error;
  };
  std::vector<Case> cases = {
      {"assertion without a verifier",
       Form({{"grant_type", "assertion"}, {"assertion_type", "t"}, {"assertion", "a"}},
            Basic("c1", "s1")),
       false, "unsupported_grant_type"},
      {"dot segments out of the registered path",
       Form({{"response_type", "code"},
             {"client_id", "c1"},
             {"redirect_uri", "http://client.example/cb/../admin"}}),
       true, "invalid_request"},
      {"encoded dots",
       Form({{"response_type", "code"},
             {"client_id", "c1"},
             {"redirect_uri", "http://client.example/cb/%2e%2e/admin"}}),
       true, "invalid_request"},
      {"a longer name sharing the prefix",
       Form({{"response_type", "code"},
             {"client_id", "c1"},
             {"redirect_uri", "http://client.example/cbevil"}}),
       true, "invalid_request"},
      {"another host",
       Form({{"response_type", "code"},
             {"client_id", "c1"},
             {"redirect_uri", "http://client.example@evil.example/cb"}}),
       true, "invalid_request"},
      {"wrong secret", Form({{"grant_type", "client_credentials"}}, Basic("c1", "s2")), false,
       "unauthorized_client"},
      {"a secret with the right prefix",
       Form({{"grant_type", "client_credentials"}}, Basic("c1", "s1x")), false,
       "unauthorized_client"},
  };
  for (auto& c : cases) {
    // The session "{}" is enough, since these authorise requests must fail before any key rules
    // are used.
    Response response = c.authorise ? manager_->HandleAuthorisation(c.request, true, "{}")
                                    : manager_->HandleAccess(c.request, nullptr);
    ASSERT_TRUE(response.IsError) << c.name;
    EXPECT_EQ(response.Output["error"], c.error) << c.name;
  }
  // Below the registered path is allowed, and so is the path itself with a trailing "/".
  for (std::string uri : {"http://client.example/cb/sub", "http://client.example/cb/"}) {
    auto response = manager_->HandleAuthorisation(
        Form({{"response_type", "code"}, {"client_id", "c1"}, {"redirect_uri", uri}}), true, "{}");
    EXPECT_FALSE(response.IsError) << uri << " " << response.Output.dump();
  }
}

// Reading a code and removing it must be one step in the storage. If two requests could both read
// it before either removed it, each would be issued a token.
TEST_F(OAuthServer, TwoExchangesOfOneCodeAtOnceIssueOneToken) {
  // One round might run the threads one after the other by chance; repeating it makes a real
  // overlap more likely.
  for (int round = 0; round < 10; ++round) {
    std::string code = IssueCode();
    // Holds each thread until both have arrived, so the two exchanges start as close together as
    // possible.
    std::latch start(2);
    // Sized in advance with placeholders: each thread writes only its own element, so no lock is
    // needed, and the results are read after both have been joined.
    std::vector<Response> responses(2, Response(403));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        responses[i] = Exchange(code);
      });
    }
    for (auto& t : threads) t.join();
    int issued = 0;
    for (const auto& response : responses) {
      if (!response.IsError) {
        ++issued;
      } else {
        // The loser is answered as if the code had been spent earlier.
        EXPECT_EQ(response.Output["error"], "invalid_grant");
      }
    }
    EXPECT_EQ(issued, 1) << round;
  }
}

// Malformed or incomplete token requests, each with its error and, where the public error is too
// general to tell cases apart, the internal cause. Five different faults in the credentials all
// answer invalid_request, for example.
TEST_F(OAuthServer, BadInputTable) {
  struct Case {
    std::string name;
    OAuthRequest request;
    std::string error;
    // Left empty, the cause is not compared.
    std::string internal;  // the logged cause, when it matters
  };
  // Builds a client-credentials request that would succeed with c1's credentials, so each row
  // based on it fails for the one thing it changes.
  auto code_form = [](std::string authorization) {
    return Form({{"grant_type", "client_credentials"}}, std::move(authorization));
  };
  auto duplicated = code_form(Basic("c1", "s1"));
  // The first value is valid, so the refusal comes from the repetition itself and not from the
  // value that would have been read.
  duplicated.form["grant_type"].push_back("password");
  auto by_get = code_form(Basic("c1", "s1"));
  by_get.method = "GET";
  auto unparsed = code_form(Basic("c1", "s1"));
  // Stands for a parser that failed before the engine was called: the credentials and the grant
  // are still valid, yet the request must be refused.
  unparsed.form_error = "invalid semicolon separator in query";
  std::vector<Case> cases = {
      {"lower-case scheme", code_form("basic " + base64::StdEncode("c1:s1")), "invalid_request",
       "Invalid authorization header"},
      {"no colon", code_form("Basic " + base64::StdEncode("c1s1")), "invalid_request",
       "Invalid authorization message"},
      {"not base64", code_form("Basic ???"), "invalid_request", ""},
      {"scheme alone", code_form("Basic"), "invalid_request", "Invalid authorization header"},
      {"no credentials", code_form(""), "invalid_request", "Client authentication not sent"},
      {"no grant", Form({}, Basic("c1", "s1")), "unsupported_grant_type", ""},
      {"grant not allowed", Form({{"grant_type", "device_code"}}, Basic("c1", "s1")),
       "unsupported_grant_type", ""},
      {"repeated parameter", duplicated, "invalid_request", ""},
      {"by GET", by_get, "invalid_request", "Request must be POST"},
      {"form does not parse", unparsed, "invalid_request", ""},
      {"empty code", Form({{"grant_type", "authorization_code"}}, Basic("c1", "s1")),
       "invalid_grant", ""},
      {"unknown code",
       Form({{"grant_type", "authorization_code"}, {"code", "nope"}}, Basic("c1", "s1")),
       "invalid_grant", ""},
  };
  for (auto& c : cases) {
    Response response = manager_->HandleAccess(c.request, nullptr);
    ASSERT_TRUE(response.IsError) << c.name;
    EXPECT_EQ(response.Output["error"], c.error) << c.name;
    // Every error gets the configured status, whatever its kind.
    EXPECT_EQ(response.StatusCode, 403) << c.name;
    if (!c.internal.empty()) {
      ASSERT_TRUE(response.InternalError) << c.name;
      EXPECT_EQ(response.InternalError->message, c.internal) << c.name;
    }
  }
  // An authorise request for an unknown client: the store's lookup error answers
  // "server_error"; a response type not allowed, "unsupported_response_type".
  auto unknown = manager_->HandleAuthorisation(
      Form({{"response_type", "code"}, {"client_id", "nobody"}, {"state", "s"}}), true, "{}");
  EXPECT_EQ(unknown.Output["error"], "server_error");
  // The state comes back with the error too, so the client can match the answer to its request.
  EXPECT_EQ(unknown.Output["state"], "s");
  auto other_type = manager_->HandleAuthorisation(
      Form({{"response_type", "id_token"}, {"client_id", "c1"}}), true, "{}");
  EXPECT_EQ(other_type.Output["error"], "unsupported_response_type");
}

// If a write to the store fails, the client must get an error and nothing else. A code or token
// that was generated but not stored would be useless to it.
TEST_F(OAuthServer, NothingUnstoredIsHandedOut) {
  storage_->refuse_codes = true;
  auto code = manager_->HandleAuthorisation(Form({{"response_type", "code"}, {"client_id", "c1"}}),
                                            true, std::string(kKeyRules));
  ASSERT_TRUE(code.IsError);
  EXPECT_EQ(code.Output["error"], "server_error");
  // The code already exists when the save fails, so its absence from the output has to be checked
  // apart from the error.
  EXPECT_FALSE(code.Output.contains("code"));
  // Switched back so that the failures below come from the grants alone.
  storage_->refuse_codes = false;

  storage_->refuse_grants = true;
  auto token = manager_->HandleAccess(
      Form({{"grant_type", "client_credentials"}}, Basic("c1", "s1")), nullptr);
  ASSERT_TRUE(token.IsError);
  EXPECT_EQ(token.Output["error"], "server_error");
  EXPECT_FALSE(token.Output.contains("access_token"));
  // The implicit grant stores its token in the same way as the token endpoint, so the same flag
  // makes it fail.
  auto implicit = manager_->HandleAuthorisation(
      Form({{"response_type", "token"}, {"client_id", "c1"}}), true, std::string(kKeyRules));
  EXPECT_EQ(implicit.Output["error"], "server_error");
  EXPECT_FALSE(implicit.Output.contains("access_token"));
}

// The lookup also works in two steps: the Handle call finds the token and returns its data, and
// the Finish call writes the answer. The token is sent as a Bearer header.
TEST_F(OAuthServer, TokenInformation) {
  auto issued = Exchange(IssueCode("read"));
  std::string token = issued.Output["access_token"];
  Response response = server_->NewResponse();
  auto info = server_->HandleInfoRequest(response, Form({}, "Bearer " + token));
  ASSERT_TRUE(info);
  server_->FinishInfoRequest(response, Form({}), *info);
  EXPECT_EQ(response.Output["client_id"], "c1");
  EXPECT_EQ(response.Output["scope"], "read");
  // This is the time left, not the lifetime at issue, so it may already be a little below 3600.
  EXPECT_GT(response.Output["expires_in"].get<int>(), 3590);
  Response none = server_->NewResponse();
  // An unknown token yields no data, and the error is already in the response.
  EXPECT_FALSE(server_->HandleInfoRequest(none, Form({}, "Bearer nothing-stored")));
  EXPECT_EQ(none.Output["error"], "invalid_request");
}

// The password grant over the organisation's basic-auth users.
class PasswordGrant : public OAuthServer {
 protected:
  // Runs after the base fixture has stored "c1" and replaces that record with one that carries the
  // developer's e-mail.
  PasswordGrant() {
    api_.APIID = "api1";
    api_.OrgID = "org1";
    SetClient({{"tier", "gold"}, {"orv_developer_email", "dev@example.com"}});
  }

  // Overwrites the whole client record and gives it no PolicyID, so the session of an issued token
  // cannot come from policy "p1". ASSERT works here because this is a void function.
  void SetClient(record::Json meta) {
    OAuthClient client{.ClientID = "c1",
                       .ClientSecret = "s1",
                       .ClientRedirectURI = "http://client.example/cb",
                       .MetaData = std::move(meta)};
    ASSERT_TRUE(storage_->SetClient("c1", "org1", client, false));
  }
  // A basic-auth user of org1 whose password is kept as `hash_type` says.
  void WriteUser(const std::string& name, const std::string& stored, const std::string& hash_type) {
    // The user is a session stored under the organisation followed by the name: "alice" becomes
    // the key "apikey-org1alice", which User reads back.
    user::SessionState s;
    s.OrgID = "org1";
    s.Rate = 5;
    s.Per = 1;
    s.BasicAuthData = {.User = name, .Password = stored, .Hash = hash_type};
    ASSERT_TRUE(keys_->UpdateSession("org1" + name, s, 0, false));
  }
  Response Grant(const std::string& name, const std::string& password) {
    // A new object for each grant, as PasswordUsers stands for the users of one token request.
    BasicAuthUsers users(*storage_, keys_, api_);
    return manager_->HandleAccess(
        Form({{"grant_type", "password"}, {"username", name}, {"password", password}},
             Basic("c1", "s1")),
        users);
  }
  // Reads Redis directly and so sees what was really stored. If decoding fails, the test is marked
  // as failed and an empty session lets the caller carry on.
  user::SessionState User(const std::string& name) {
    auto s = record::DecodeJson<user::SessionState>(Redis({"GET", "apikey-org1" + name}));
    EXPECT_TRUE(s);
    return s ? *s : user::SessionState{};
  }
  bool KeyExists(const std::string& token) { return Redis({"EXISTS", "apikey-" + token}) == "1"; }

  apidef::APIDefinition api_;
};

// Two successful grants with a refused one between them. A user holds one token per client, so the
// second success must remove the first token's key, while the refused attempt must not touch it.
TEST_F(PasswordGrant, ABcryptUserGetsATokenThatReplacesItsLastOneForTheClient) {
  // 4 is the lowest cost bcrypt accepts, which keeps the hashing fast in a test.
  WriteUser("alice", *secure::BcryptHash("right", 4), "bcrypt");
  auto first = Grant("alice", "right");
  ASSERT_FALSE(first.IsError) << first.Output.dump();
  std::string token = first.Output["access_token"];
  // The token's session is the user's, without the password.
  auto token_session = record::DecodeJson<user::SessionState>(Redis({"GET", "apikey-" + token}));
  ASSERT_TRUE(token_session);
  // The rate of 5 is the one WriteUser gave the user, so the session was copied from the user and
  // not from a policy or from key rules.
  EXPECT_EQ(token_session->Rate, 5);
  EXPECT_EQ(token_session->BasicAuthData.Password, "");
  EXPECT_EQ(token_session->BasicAuthData.Hash, "");
  // The user keeps its password, the token per client and the client's meta data, the
  // developer's e-mail moved into its alias.
  auto alice = User("alice");
  EXPECT_EQ(alice.BasicAuthData.Hash, "bcrypt");
  // The user's record remembers the token under the client's id. That is how the next grant finds
  // the token it has to replace.
  EXPECT_EQ(alice.OauthKeys["c1"], token);
  EXPECT_EQ(alice.Alias, "dev@example.com");
  EXPECT_EQ(alice.MetaData, (record::Json{{"tier", "gold"}}));

  // A wrong password is refused and leaves the token alone.
  auto wrong = Grant("alice", "wrong");
  EXPECT_EQ(wrong.Output["error"], "access_denied");
  EXPECT_TRUE(KeyExists(token));

  auto second = Grant("alice", "right");
  ASSERT_FALSE(second.IsError) << second.Output.dump();
  std::string replacement = second.Output["access_token"];
  // The old key is gone, the new one exists, and the user's record points to the new one: all
  // three must change together.
  EXPECT_FALSE(KeyExists(token));
  EXPECT_TRUE(KeyExists(replacement));
  EXPECT_EQ(User("alice").OauthKeys["c1"], replacement);
}

// Covers the hash types and the ways a user can be refused. An unknown user and a wrong password
// get the same error, so the answer does not tell which names exist.
TEST_F(PasswordGrant, OnlyAKnownUserWithTheRightPasswordOfAKnownHashTypeIsAccepted) {
  WriteUser("plain", "pw", "");
  // The stored text equals the password that will be sent, so a refusal can only come from the
  // unknown hash type. Falling back to a plain comparison would accept this user.
  WriteUser("md5", "pw", "md5");
  struct Case {
    std::string user;
    std::string password;
    std::string error;  // empty: a token is issued
  } cases[] = {
      {"plain", "pw", ""},
      {"plain", "pw ", "access_denied"},
      {"plain", "", "invalid_grant"},  // no password at all
      {"md5", "pw", "access_denied"},
      {"nobody", "pw", "access_denied"},
  };
  for (const auto& c : cases) {
    auto response = Grant(c.user, c.password);
    EXPECT_EQ(response.Output.value("error", ""), c.error) << c.user << " '" << c.password << "'";
  }
}

// A client's meta data may be any JSON value. Text cannot be taken over as the user's meta data,
// so the grant still succeeds and the user's meta data ends up null.
TEST_F(PasswordGrant, ClientMetaDataThatIsNoObjectClearsTheUsersMetaData) {
  SetClient("a text");
  WriteUser("bob", "pw", "");
  auto response = Grant("bob", "pw");
  ASSERT_FALSE(response.IsError) << response.Output.dump();
  EXPECT_TRUE(User("bob").MetaData.is_null());
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
