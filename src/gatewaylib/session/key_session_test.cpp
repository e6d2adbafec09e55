#include "gatewaylib/session/key_session.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/session/org_session.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::session {
namespace {

TEST(FindKeySession, KeysNoLongerThanTheMinimumAreRefusedBeforeAnyLookup) {
  struct Case {
    int min_token_length;
    std::string key;
    KeyLookup::Result outcome;
  } cases[] = {
      {0, "abc", KeyLookup::kNotFound},
      {0, "abcd", KeyLookup::kWouldBlock},  // looked for: not cached, and may not wait
      {10, "0123456789", KeyLookup::kNotFound},
      {10, "0123456789a", KeyLookup::kWouldBlock},
  };
  apidef::APIDefinition api;
  for (const auto& c : cases) {
    config::SetGlobal([&](config::Config& conf) { conf.MinTokenLength = c.min_token_length; });
    std::string key = c.key;
    EXPECT_EQ(FindKeySession(key, api, {}, false).outcome, c.outcome) << c.key;
  }
  config::SetGlobal(config::Config{});
}

class KeySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetGlobal([](config::Config& c) { c.HashKeys = true; });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    client_ = platform::redis::NewClient(options);
    keys_ = std::make_shared<SessionManager>(
        std::make_shared<storage::RedisCluster>(client_, "apikey-", true));
    api_.OrgID = "org1";
    api_.APIID = "api1";
    SessionCache().Flush();
    PolicyMap policies;
    policies["gold"].ID = "gold";
    policies["gold"].OrgID = "org1";
    policies["gold"].Rate = 50;
    policies["gold"].Per = 1;
    SetPolicies(policies);
  }
  void TearDown() override {
    SessionCache().Flush();
    SetPolicies({});
    config::SetGlobal(config::Config{});
  }
  void Store(const std::string& key, user::SessionState session) {
    ASSERT_TRUE(keys_->UpdateSession(key, session, 0, false));
  }

  test_support::RedisServer redis_;
  std::shared_ptr<platform::redis::Client> client_;
  std::shared_ptr<SessionManager> keys_;
  apidef::APIDefinition api_;
};

TEST_F(KeySessions, StoredSessionIsCachedAsStoredAndPoliciesApplyOnEveryHit) {
  user::SessionState stored;
  stored.OrgID = "org1";
  stored.Rate = 1;
  stored.SetPolicies({"gold"});
  Store("org1key-aaaa", stored);

  std::string key = "org1key-aaaa";
  // On the I/O thread a session that is not cached is not looked for.
  EXPECT_EQ(FindKeySession(key, api_, {keys_.get()}, false).outcome, KeyLookup::kWouldBlock);

  auto first = FindKeySession(key, api_, {keys_.get()}, true);
  ASSERT_EQ(first.outcome, KeyLookup::kFound);
  EXPECT_EQ(first.session->Rate, 50);  // the policy's rate
  EXPECT_FALSE(first.recreated);
  EXPECT_EQ(first.session->KeyHash(), storage::HashKey("org1key-aaaa"));
  EXPECT_NE(first.session->KeyHash(), "org1key-aaaa");  // hash_keys: the digest
  auto cached = SessionCache().Get(storage::HashKey(key));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Rate, 1);  // as stored, before policies

  // A changed policy is seen on the next hit of the cached session, without a store read.
  PolicyMap changed = *Policies();
  changed["gold"].Rate = 70;
  SetPolicies(changed);
  client_->Do({"FLUSHALL"});
  auto hit = FindKeySession(key, api_, {keys_.get()}, false);
  ASSERT_EQ(hit.outcome, KeyLookup::kFound);
  EXPECT_EQ(hit.session->Rate, 70);

  // Under the same policies the merged session is shared by the hits, not merged again; an API
  // of another organisation merges anew, where the organisation's policy is refused.
  EXPECT_EQ(FindKeySession(key, api_, {keys_.get()}, false).session, hit.session);
  apidef::APIDefinition other = api_;
  other.OrgID = "org2";
  EXPECT_EQ(FindKeySession(key, other, {keys_.get()}, false).outcome, KeyLookup::kNotFound);
  auto back = FindKeySession(key, api_, {keys_.get()}, false);
  EXPECT_EQ(back.outcome, KeyLookup::kFound);
  EXPECT_EQ(back.session->Rate, 70);
}

TEST_F(KeySessions, AWriteThroughTheManagerIsSeenAtOnce) {
  user::SessionState stored;
  stored.OrgID = "org1";
  stored.Rate = 1;
  Store("org1key-bbbb", stored);
  std::string key = "org1key-bbbb";
  ASSERT_EQ(FindKeySession(key, api_, {keys_.get()}, true).session->Rate, 1);
  stored.Rate = 2;
  Store("org1key-bbbb", stored);  // drops the cached entry
  EXPECT_EQ(FindKeySession(key, api_, {keys_.get()}, false).outcome, KeyLookup::kWouldBlock);
  EXPECT_EQ(FindKeySession(key, api_, {keys_.get()}, true).session->Rate, 2);
}

TEST_F(KeySessions, UnknownKeysAndFailingPoliciesAreNotFound) {
  user::SessionState stored;
  stored.OrgID = "org1";
  stored.SetPolicies({"no-such-policy"});
  Store("org1key-cccc", stored);
  std::string key = "org1key-cccc";
  auto failing = FindKeySession(key, api_, {keys_.get()}, true);
  EXPECT_EQ(failing.outcome, KeyLookup::kNotFound);
  EXPECT_EQ(failing.session->OrgID, "org1");  // the session comes back all the same
  std::string unknown = "org1key-dddd";
  EXPECT_EQ(FindKeySession(unknown, api_, {keys_.get()}, true).outcome, KeyLookup::kNotFound);
}

TEST_F(KeySessions, TheAuthorisationStoreFindsTheLegacyFormAndAsksForAWriteBack) {
  // The API's own store holds the key under its organisation-prefixed form only.
  auto auth = std::make_shared<SessionManager>(
      std::make_shared<storage::RedisCluster>(client_, "authstore-", false));
  user::SessionState stored;
  stored.OrgID = "org1";
  ASSERT_TRUE(auth->UpdateSession("org1" + std::string("legacy-key"), stored, 0, false));

  std::string key = "legacy-key";
  auto found = FindKeySession(key, api_, {keys_.get(), auth.get()}, true);
  ASSERT_EQ(found.outcome, KeyLookup::kFound);
  EXPECT_TRUE(found.recreated);
  EXPECT_EQ(key, "org1legacy-key");
  EXPECT_EQ(found.session->KeyHash(), storage::HashKey("org1legacy-key"));
}

// A key given without its organisation prefix is its prefixed form's key: found in the store
// or in the cache, it is turned into that form and carries that form's hash, so both forms
// count against the same limits. A key stored only as given keeps its own form.
TEST_F(KeySessions, AKeyWithoutItsOrganisationPrefixTakesThePrefixedForm) {
  user::SessionState stored;
  stored.OrgID = "org1";
  Store("org1key-eeee", stored);
  Store("plain-ffff", stored);
  struct Case {
    std::string given;
    bool may_block;
    std::string form;
  } cases[] = {
      {"key-eeee", true, "org1key-eeee"},       // read from the store
      {"key-eeee", false, "org1key-eeee"},      // from the cache, under the prefixed form
      {"org1key-eeee", false, "org1key-eeee"},  // the prefixed form itself shares that entry
      {"plain-ffff", true, "plain-ffff"},
      {"plain-ffff", false, "plain-ffff"},
  };
  for (const auto& c : cases) {
    std::string key = c.given;
    auto found = FindKeySession(key, api_, {keys_.get()}, c.may_block);
    ASSERT_EQ(found.outcome, KeyLookup::kFound) << c.given << " " << c.may_block;
    EXPECT_EQ(key, c.form) << c.given << " " << c.may_block;
    EXPECT_EQ(found.session->KeyHash(), storage::HashKey(c.form)) << c.given;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::session

namespace orv::gatewaylib::session {
namespace {

TEST_F(KeySessions, OrganisationDataLifetimeComesFromItsSessionOrSevenDays) {
  auto orgs = std::make_shared<SessionManager>(
      std::make_shared<storage::RedisCluster>(client_, std::string(kOrgKeyPrefix), false));
  user::SessionState org;
  org.OrgID = "org-a";
  org.DataExpires = 3600;
  ASSERT_TRUE(orgs->UpdateSession("org-a", org, 0, false));
  // Without enforce_org_data_age the stored value is not used.
  EXPECT_EQ(OrgSessionExpiry(*orgs, "org-a"), kDefaultOrgDataLifetime);
  config::SetGlobal([](config::Config& c) { c.EnforceOrgDataAge = true; });
  EXPECT_EQ(OrgSessionExpiry(*orgs, "org-a"), 3600);
  EXPECT_EQ(OrgSessionExpiry(*orgs, "org-none"), kDefaultOrgDataLifetime);
  // Cached: a later change in the store is not read for 600 s.
  org.DataExpires = 60;
  ASSERT_TRUE(orgs->UpdateSession("org-a", org, 0, false));
  EXPECT_EQ(OrgSessionExpiry(*orgs, "org-a"), 3600);
  SetOrgExpiry("org-a", 10);
  EXPECT_EQ(OrgSessionExpiry(*orgs, "org-a"), 10);
}

}  // namespace
}  // namespace orv::gatewaylib::session
