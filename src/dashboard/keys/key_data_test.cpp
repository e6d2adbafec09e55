/*
 * Runs the key model against a gateway with canned answers and policies and APIs stored by the
 * fixture. A test sets up answers and configuration, calls the model, then checks its fields, the
 * requests the gateway received and the events sent out. Events() returns only what was emitted
 * since its previous call, each event written as name, key, organisation, type, reset suppression
 * and developer, joined by "|". Requests, in contrast, pile up until ClearRequests.
 */
#include "dashboard/keys/key_data.hpp"

#include <gtest/gtest.h>

#include "tests/support/dashboard/keys_fixture.hpp"

namespace orv::dashboard::keys {
namespace {

using testing::CannedResponse;

constexpr std::string_view kKeyOrg = "5e9d9544a1dcd60001d0ed40";
constexpr std::string_view kOtherKeyOrg = "5e9d9544a1dcd60001d0ed41";

class KeyModel : public testing::KeysTest {
 protected:
  std::string PolicyWithExplicitId(std::string explicit_id, std::string_view org = kKeyOrg) {
    Policy p;
    // The name is built before explicit_id is moved from on the next line; the other order could
    // leave it with an empty suffix.
    p.Name = "p-" + explicit_id;
    p.ID = std::move(explicit_id);
    p.OrgID = std::string(org);
    return StorePolicy(p);
  }
  // The JSON body of the one request the gateway got on `path`.
  record::Json BodyOf(const std::string& path) {
    // The first match wins, so a test that posts twice to one path has to call ClearRequests in
    // between to see the second body.
    for (const auto& r : gateway_.Requests()) {
      if (r.Path() == path) return record::ParseJson(r.body).value_or(record::Json());
    }
    // ADD_FAILURE records the failure and carries on; the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "no request on " << path;
    return {};
  }
};

TEST_F(KeyModel, ReadMapsExplicitPolicyIdsToObjectIds) {
  ConfigureGateway([](config::Config& c) { c.AllowExplicitPolicyID = true; });
  const std::string gold = PolicyWithExplicitId("gold");
  // This policy exists but belongs to the other organisation, so the search limited to the
  // session's org_id misses it, just as it misses "unknown", which no policy has.
  PolicyWithExplicitId("silver", kOtherKeyOrg);
  gateway_.On("GET", "/orv/keys/k1",
              {.body = R"({"org_id":")" + std::string(kKeyOrg) +
                       R"(","apply_policies":["gold","silver","unknown"]})"});
  KeyData key;
  ASSERT_TRUE(key.GetDetail({.KeyID = "k1", .OrgID = std::string(kKeyOrg)}));
  EXPECT_EQ(key.KeyId, "k1");
  EXPECT_EQ(key.Data.ApplyPolicyID, "");
  // Another organisation's explicit id is not mapped.
  EXPECT_EQ(key.Data.ApplyPolicies, (std::vector<std::string>{gold, "silver", "unknown"}));

  // A session with the single apply_policy_id takes the same path: its id ends up mapped in the
  // list and the single field is emptied.
  gateway_.On("GET", "/orv/keys/k2",
              {.body = R"({"org_id":")" + std::string(kKeyOrg) + R"(","apply_policy_id":"gold"})"});
  KeyData single;
  ASSERT_TRUE(single.GetDetail({.KeyID = "k2"}));
  EXPECT_EQ(single.Data.ApplyPolicies, (std::vector<std::string>{gold}));
  EXPECT_EQ(single.Data.ApplyPolicyID, "");

  // With the option off FixPolicyRead returns at once, so the same answer keeps "gold" in the
  // single field.
  ConfigureGateway([](config::Config& c) { c.AllowExplicitPolicyID = false; });
  KeyData unmapped;
  ASSERT_TRUE(unmapped.GetDetail({.KeyID = "k2"}));
  EXPECT_EQ(unmapped.Data.ApplyPolicyID, "gold");
}

TEST_F(KeyModel, ReadByHashKeepsTheHashApart) {
  ConfigureGateway([](config::Config& c) { c.HashKeys = true; });
  gateway_.On("GET", "/orv/keys/abc", {.body = R"({"alias":"x"})"});
  KeyData hashed;
  ASSERT_TRUE(hashed.GetDetail({.KeyID = "abc", .HashKeys = true}));
  EXPECT_EQ(hashed.KeyHash, "abc");
  EXPECT_EQ(hashed.KeyId, "");
  KeyData plain;
  ASSERT_TRUE(plain.GetDetail({.KeyID = "abc"}));
  EXPECT_EQ(plain.KeyId, "abc");
  EXPECT_EQ(plain.KeyHash, GetHash("abc"));
  // Rules out that the digest is merely a copy of the key, which the comparison with GetHash alone
  // would not show.
  EXPECT_NE(plain.KeyHash, "abc");

  KeyData missing;
  // No answer was set up for this key, so the read fails.
  EXPECT_FALSE(missing.GetDetail({.KeyID = "nope"}));
}

TEST_F(KeyModel, CreateReadsBackAndTellsTheGateways) {
  ConfigureGateway([](config::Config& c) { c.AllowExplicitPolicyID = true; });
  const std::string gold = PolicyWithExplicitId("gold");
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"k9","key_hash":"h9"})"});
  // The session read back names organisation "o", not the one sent. The event expected below still
  // carries kKeyOrg, because the organisation is saved before the read-back replaces Data.
  gateway_.On("GET", "/orv/keys/k9", {.body = R"({"alias":"made","org_id":"o"})"});
  KeyData key;
  key.Data.OrgID = std::string(kKeyOrg);
  key.Data.ApplyPolicyID = gold;
  key.Data.ApplyPolicies = {gold};
  ASSERT_TRUE(key.Create());
  EXPECT_EQ(key.KeyId, "k9");
  EXPECT_EQ(key.KeyHash, "h9");
  EXPECT_EQ(key.Data.Alias, "made");
  const auto sent = BodyOf("/orv/keys/create");
  EXPECT_EQ(sent["apply_policy_id"], "gold");  // the gateways know the explicit id
  // The list is not mapped on writing, so it still holds the object id.
  EXPECT_EQ(sent["apply_policies"], record::Json::array({gold}));
  // Index 0 is the create call; the read-back comes after it.
  EXPECT_EQ(gateway_.Requests()[0].Header("X-Orv-Authorization"), testing::kGatewaySecret);
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"key_event|k9|" + std::string(kKeyOrg) + "|create||"}));

  gateway_.On("POST", "/orv/keys/create", {.status = 500, .body = R"({"message":"full"})"});
  KeyData refused;
  EXPECT_FALSE(refused.Create());
  // The earlier "create" event was already taken by the previous Events() call, so an empty list
  // shows that the refused creation emitted nothing.
  EXPECT_TRUE(Events().empty());
}

TEST_F(KeyModel, BasicAuthNeedsAUserName) {
  KeyData key;
  auto st = key.AddBasicAuth("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "user is empty");
  // The missing name is caught before the gateway is called.
  EXPECT_TRUE(gateway_.Requests().empty());

  gateway_.On("POST", "/orv/keys/bob", {.body = R"({"key":"bob-key"})"});
  key.Data.BasicAuthData.Password = "pw";
  ASSERT_TRUE(key.AddBasicAuth("bob"));
  // The user name only forms the request path; KeyId takes the key from the answer.
  EXPECT_EQ(key.KeyId, "bob-key");
  EXPECT_TRUE(Events().empty());
}

TEST_F(KeyModel, UpdateByHashOnlyWhenAllowedOrForced) {
  gateway_.On("PUT", "/orv/keys/h1", {.body = R"({"key":"h1","status":"ok"})"});
  KeyData key;
  // KeyId stays empty, which makes Update fall back to the hash.
  key.KeyHash = "h1";
  key.Data.OrgID = "o1";
  EXPECT_FALSE(key.Update("", true, false, false));
  EXPECT_TRUE(gateway_.Requests().empty());
  EXPECT_TRUE(key.Update("1", true, true, false));
  EXPECT_EQ(gateway_.Requests().size(), 1u);
  // Just one event: the refused call added none. The "1" is the suppress_reset value passed to the
  // forced call.
  EXPECT_EQ(Events(), (std::vector<std::string>{"hashed_key_event|h1|o1|update|1|"}));

  ConfigureGateway([](config::Config& c) { c.EnableUpdateKeyByHash = true; });
  EXPECT_TRUE(key.Update("", true, false, false));
}

TEST_F(KeyModel, DeleteNamesTheOwningDeveloper) {
  gateway_.On("DELETE", "/orv/keys/k1", {.body = R"({"status":"ok"})"});
  KeyData key;
  key.KeyId = "k1";
  key.Data.OrgID = "o1";
  key.Data.MetaData = {{"orv_developer_id", "dev7"}};
  EXPECT_TRUE(key.Delete({.KeyID = "ignored", .APIID = "a1"}, false));
  // The path shows that the object's KeyId replaced the "ignored" id in the options.
  EXPECT_EQ(gateway_.Requests().at(0).Path(), "/orv/keys/k1");
  EXPECT_EQ(Events(), (std::vector<std::string>{"key_event|k1|o1|delete||dev7"}));

  // A developer id stored as a number is not a string, so the event's last part stays empty.
  key.Data.MetaData = {{"orv_developer_id", 7}};
  EXPECT_TRUE(key.Delete({.KeyID = "k1"}, false));
  EXPECT_EQ(Events(), (std::vector<std::string>{"key_event|k1|o1|delete||"}));

  KeyData by_hash;
  by_hash.KeyHash = "h1";
  EXPECT_FALSE(by_hash.Delete({.HashKeys = true}, false));
  gateway_.ClearRequests();
  gateway_.On("DELETE", "/orv/keys/h1", {.body = R"({"status":"ok"})"});
  EXPECT_TRUE(by_hash.Delete({.HashKeys = true}, true));
  // No session was ever loaded into by_hash, so organisation and developer are both empty.
  EXPECT_EQ(Events(), (std::vector<std::string>{"hashed_key_event|h1||delete||"}));
}

TEST_F(KeyModel, UpdatePoliciesMapsAndTellsTheOrganisation) {
  gateway_.On("POST", "/orv/keys/policy/k1", {.body = R"({"status":"ok"})"});
  const std::string gold = PolicyWithExplicitId("gold");
  const std::string plain = PolicyWithExplicitId("");
  // A well-formed object id that no stored policy has, so it gets past the hex parsing and fails
  // only in the lookup.
  const std::string missing = record::ObjectId::New().Hex();
  KeyData key;

  ASSERT_TRUE(key.UpdatePolicies("k1", {gold, missing}));
  // With the option off no policy is looked up, so even the unknown id goes out untouched.
  EXPECT_EQ(BodyOf("/orv/keys/policy/k1")["apply_policies"], record::Json::array({gold, missing}));
  EXPECT_TRUE(Events().empty());

  ConfigureGateway([](config::Config& c) { c.AllowExplicitPolicyID = true; });
  gateway_.ClearRequests();
  ASSERT_TRUE(key.UpdatePolicies("k1", {gold, plain}));
  // The second policy has no explicit id and is sent by its object id.
  EXPECT_EQ(BodyOf("/orv/keys/policy/k1")["apply_policies"], record::Json::array({"gold", plain}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"hashed_key_event|k1|" + std::string(kKeyOrg) +
                                                "|update||"}));

  gateway_.ClearRequests();
  ASSERT_TRUE(key.UpdatePolicies("k1", {gold, missing}));
  // With mapping on, the id that names no policy is left out of the list.
  EXPECT_EQ(BodyOf("/orv/keys/policy/k1")["apply_policies"], record::Json::array({"gold"}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(KeyModel, PreviewTakesTheGatewaysSession) {
  gateway_.On("POST", "/orv/keys/preview", {.body = R"({"alias":"previewed","rate":3})"});
  KeyData key;
  // A value that differs from the canned rate of 3, so the check below proves that the answer
  // replaced Data.
  key.Data.Rate = 1;
  ASSERT_TRUE(key.Preview());
  EXPECT_EQ(key.Data.Alias, "previewed");
  EXPECT_EQ(key.Data.Rate, 3);
  EXPECT_TRUE(Events().empty());
}

TEST_F(KeyModel, ListsAndSearch) {
  // The canned answer is the same whatever the query string says, so "other" comes back despite
  // the filter "orgA" and only SearchKeys can remove it.
  gateway_.On("GET", "/orv/keys/", {.body = R"({"keys":["orgAkey1","orgAkey2","other"]})"});
  Keys keys;
  ASSERT_TRUE(keys.GetKeys("orgA", "a1"));
  EXPECT_EQ(keys.Data.ApiKeys.size(), 3u);
  EXPECT_EQ(gateway_.Requests().at(0).Query(), "api_id=a1&filter=orgA");
  ASSERT_TRUE(keys.SearchKeys("orgA", "key", ""));
  EXPECT_EQ(keys.Data.ApiKeys, (std::vector<std::string>{"orgAkey1", "orgAkey2"}));
  // Each search asks the gateway again, so the id dropped by the previous search returns; the
  // empty query then keeps all three.
  ASSERT_TRUE(keys.SearchKeys("orgA", "", ""));
  EXPECT_EQ(keys.Data.ApiKeys.size(), 3u);

  gateway_.On("GET", "/orv/keys/", {.status = 500, .body = "{}"});
  EXPECT_FALSE(keys.GetKeys("orgA", ""));
}

TEST_F(KeyModel, OwnershipByTheKeysApis) {
  StoreApi(std::string(kKeyOrg), "mine");
  StoreApi(std::string(kOtherKeyOrg), "theirs");
  users::User user;
  user.Id = record::ObjectId::New();
  user.OrgID = std::string(kKeyOrg);
  KeyData key;
  ConfigureGateway([](config::Config& c) { c.EnableOwnership = true; });
  EXPECT_TRUE(key.IsOwner(user));  // no access rights
  key.Data.AccessRights["theirs"].APIID = "theirs";
  auto st = key.IsOwner(user);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kNoPolicyApiAccess);
  key.Data.AccessRights["mine"].APIID = "mine";
  EXPECT_TRUE(key.IsOwner(user));
  // Only the API of the other organisation is left, so the success below can come only from
  // ownership being off.
  key.Data.AccessRights.erase("mine");
  ConfigureGateway([](config::Config& c) { c.EnableOwnership = false; });
  EXPECT_TRUE(key.IsOwner(user));
}

TEST_F(KeyModel, DetailedListsSortNewestFirst) {
  KeysDetailed list;
  for (auto [id, seconds] : {std::pair{"old", 100}, {"unread", 0}, {"new", 300}, {"mid", 200}}) {
    KeyData k;
    k.KeyId = id;
    // Zero seconds leaves the date unset, and the key "unread" is expected last, behind the oldest
    // dated one.
    if (seconds) k.Data.DateCreated = record::Time::FromUnix(seconds, 0);
    list.Keys.push_back(k);
  }
  list.Sort();
  std::vector<std::string> order;
  for (const auto& k : list.Keys) order.push_back(k.KeyId);
  EXPECT_EQ(order, (std::vector<std::string>{"new", "mid", "old", "unread"}));
}

TEST_F(KeyModel, JsonFormOfAKey) {
  StoreApi(std::string(kKeyOrg), "a1");
  KeyData key;
  key.KeyId = "k1";
  key.Data.OrgID = std::string(kKeyOrg);
  key.Data.AccessRights["a1"].APIID = "a1";
  auto json = record::ParseJson(record::ToJson(key));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["api_model"], record::Json::object());
  EXPECT_EQ((*json)["key_id"], "k1");
  // An empty hash is omitted from the JSON, not written as an empty string.
  EXPECT_FALSE(json->contains("key_hash"));
  // The test never sets api_name; it appears only in the JSON form.
  EXPECT_EQ((*json)["data"]["access_rights"]["a1"]["api_name"], "API a1");
}

}  // namespace
}  // namespace orv::dashboard::keys
