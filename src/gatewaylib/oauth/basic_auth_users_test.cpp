// The password grant over an organisation's basic-auth users, against a real Redis.
#include "gatewaylib/oauth/basic_auth_users.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/bcrypt.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// Runs whole password grants for client "c1" of API "api1" against a Redis server of the test's
// own. Key sessions and OAuth data share one Redis client but use different prefixes, and a
// token's session is looked up under "apikey-" just like a user's.
class PasswordGrant : public ::testing::Test {
 protected:
  PasswordGrant() {
    // The config is global to the process: a hash_key_function left by another test would change
    // the keys FindUser looks for.
    config::SetGlobal(config::Config{});
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto client = platform::redis::NewClient(options);
    keys_ = std::make_shared<session::SessionManager>(
        std::make_shared<storage::RedisCluster>(client, "apikey-", false));
    storage_ = std::make_shared<RedisOsinStorage>(
        std::make_shared<storage::RedisCluster>(client, StoragePrefix("api1"), false), "org1",
        keys_);
    ServerConfig conf;
    conf.ErrorStatusCode = 403;
    conf.AllowedAccessTypes = {"password"};
    manager_ = std::make_unique<OAuthManager>(
        std::make_shared<Server>(conf, storage_, std::make_shared<AuthorizeTokenGenDefault>(),
                                 std::make_shared<AccessTokenGenerator>()));
    api_.APIID = "api1";
    api_.OrgID = "org1";
    // One ordinary entry and the developer's e-mail, so that a test can see the first kept and the
    // second moved.
    SetClient({{"tier", "gold"}, {"orv_developer_email", "dev@example.com"}});
  }

  void SetClient(record::Json meta) {
    OAuthClient client{.ClientID = "c1",
                       .ClientSecret = "s1",
                       .ClientRedirectURI = "http://client.example/cb",
                       .MetaData = std::move(meta)};
    ASSERT_TRUE(storage_->SetClient("c1", "org1", client, false));
  }
  // A basic-auth user of org1 whose password is kept as `hash_type` says.
  void WriteUser(const std::string& name, const std::string& stored, const std::string& hash_type) {
    user::SessionState s;
    s.OrgID = "org1";
    s.Rate = 5;
    s.Per = 1;
    s.BasicAuthData = {.User = name, .Password = stored, .Hash = hash_type};
    // The key is organisation id and name, as FindUser must arrive at it: "alice" is kept in Redis
    // as "apikey-org1alice".
    ASSERT_TRUE(keys_->UpdateSession("org1" + name, s, 0, false));
  }
  Response Grant(const std::string& name, const std::string& password) {
    OAuthRequest request;
    // The client proves itself in the header and the user in the form. The client's credentials
    // are the same in every grant, so differing outcomes come from the user's side.
    request.authorization = "Basic " + base64::StdEncode("c1:s1");
    request.form = {{"grant_type", {"password"}}, {"username", {name}}, {"password", {password}}};
    // A new object for each grant, as in the endpoint, so the previous token has to come from the
    // session stored in Redis and not from memory.
    BasicAuthUsers users(*storage_, keys_, api_);
    return manager_->HandleAccess(request, users);
  }
  user::SessionState User(const std::string& name) {
    // Read straight from Redis, past the session manager, to see what was really written. A
    // missing session fails the test but still returns an empty state, so the caller can go on.
    auto s = record::DecodeJson<user::SessionState>(redis_.Command({"GET", "apikey-org1" + name}));
    EXPECT_TRUE(s);
    return s ? *s : user::SessionState{};
  }
  bool KeyExists(const std::string& token) {
    return redis_.Command({"EXISTS", "apikey-" + token}) == "1";
  }

  // Declared first, so the server is running before the constructor body connects to it and is
  // destroyed after the members that use it.
  test_support::RedisServer redis_;
  std::shared_ptr<session::SessionManager> keys_;
  std::shared_ptr<RedisOsinStorage> storage_;
  std::unique_ptr<OAuthManager> manager_;
  apidef::APIDefinition api_;
};

TEST_F(PasswordGrant, ABcryptUserGetsATokenThatReplacesItsLastOneForTheClient) {
  // Cost 4 is the lowest bcrypt allows and keeps the test quick.
  WriteUser("alice", *secure::BcryptHash("right", 4), "bcrypt");
  auto first = Grant("alice", "right");
  ASSERT_FALSE(first.IsError) << first.Output.dump();
  std::string token = first.Output["access_token"];
  // The token's session is the user's, without the password.
  auto token_session =
      record::DecodeJson<user::SessionState>(redis_.Command({"GET", "apikey-" + token}));
  ASSERT_TRUE(token_session);
  EXPECT_EQ(token_session->Rate, 5);
  EXPECT_EQ(token_session->BasicAuthData.Password, "");
  EXPECT_EQ(token_session->BasicAuthData.Hash, "");
  // The user keeps its password, the token per client and the client's meta data, the
  // developer's e-mail moved into its alias.
  auto alice = User("alice");
  // Still set, although the token's session has it cleared: the two are separate copies.
  EXPECT_EQ(alice.BasicAuthData.Hash, "bcrypt");
  EXPECT_EQ(alice.OauthKeys["c1"], token);
  EXPECT_EQ(alice.Alias, "dev@example.com");
  EXPECT_EQ(alice.MetaData, (record::Json{{"tier", "gold"}}));

  // A wrong password is refused and leaves the token alone.
  auto wrong = Grant("alice", "wrong");
  EXPECT_EQ(wrong.Output["error"], "access_denied");
  // Check refuses before BeforeIssue can remove the old token's session.
  EXPECT_TRUE(KeyExists(token));

  auto second = Grant("alice", "right");
  ASSERT_FALSE(second.IsError) << second.Output.dump();
  std::string replacement = second.Output["access_token"];
  // The second grant found this token in the user's entry for "c1", where the first one had stored
  // it, and removed its session.
  EXPECT_FALSE(KeyExists(token));
  EXPECT_TRUE(KeyExists(replacement));
  EXPECT_EQ(User("alice").OauthKeys["c1"], replacement);
}

TEST_F(PasswordGrant, OnlyAKnownUserWithTheRightPasswordOfAKnownHashTypeIsAccepted) {
  WriteUser("plain", "pw", "");
  // The stored text equals the password on purpose, so the unknown hash type is the only ground
  // for refusal.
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
  // A trailing space counts as a different password and is denied, while an empty password is
  // answered as an invalid grant, not as a wrong one.
  for (const auto& c : cases) {
    auto response = Grant(c.user, c.password);
    // An answer without an error reads as the empty string, so one comparison covers issued and
    // refused alike.
    EXPECT_EQ(response.Output.value("error", ""), c.error) << c.user << " '" << c.password << "'";
  }
}

TEST_F(PasswordGrant, ClientMetaDataThatIsNoObjectClearsTheUsersMetaData) {
  // Replaces the fixture's client under the same id, now with a JSON string as its meta data.
  SetClient("a text");
  WriteUser("bob", "pw", "");
  auto response = Grant("bob", "pw");
  // The type mismatch is logged and costs the user's meta data, not the token.
  ASSERT_FALSE(response.IsError) << response.Output.dump();
  EXPECT_TRUE(User("bob").MetaData.is_null());
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
