/*
 * Sends requests to the key endpoints through the fixture's Call and checks the answer as well as
 * the record left in Redis. A test on the ControlKeys fixture starts with API a1 of organisation
 * o1, a2 of o2 and no policies, and sets up whatever else it needs. Store and Stored go to Redis
 * directly, so a starting record or a result can be had without the endpoints. The synchronisation
 * entry point and the token prefix are called as plain functions, without a request.
 */
#include <gtest/gtest.h>

#include <regex>

#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/keys.hpp"
#include "lib/secure/bcrypt.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;

class ControlKeys : public test_support::ControlApiFixture {
 protected:
  void SetUp() override {
    ControlApiFixture::SetUp();
    LoadApis({Api("a1", "o1"), Api("a2", "o2")});
    // Policies are kept for the process, not for the fixture, so those a previous test set are
    // cleared here.
    session::SetPolicies({});
  }
  // The stored record of a key, or null.
  Json Stored(const std::string& key) {
    // The name is taken as stored: under hash_keys the caller passes the hash. A missing record
    // comes back as empty text and so as null, which the tests use to show that nothing was
    // written.
    std::string text = Redis({"GET", "apikey-" + key});
    return text.empty() ? Json() : record::ParseJsonOrThrow(text);
  }
  void Store(const std::string& key, const Json& record) {
    Redis({"SET", "apikey-" + key, record::DumpJson(record)});
  }
  static Json Rights(const std::string& api_id) {
    return {{api_id, {{"api_id", api_id}, {"versions", {"Default"}}}}};
  }
  static std::int64_t Now() { return std::time(nullptr); }
};

TEST_F(ControlKeys, CreateNamesTheKeyAfterItsOrganisationAndStoresIt) {
  for (bool hash_keys : {false, true}) {
    SCOPED_TRACE(hash_keys);
    Configure([&](config::Config& c) { c.HashKeys = hash_keys; });
    Json body = {{"org_id", "o1"}, {"access_rights", Rights("a1")}, {"alias", "<al>"}};
    // Creation decodes the first JSON value and accepts the text after it, unlike the write to a
    // named key, which answers 400 to a trailing "x" in the next test.
    auto r = Call("POST", "/orv/keys/create", record::DumpJson(body) + " trailing text");
    ASSERT_EQ(r.Status(), 200) << r.Body();
    std::string key = Body(r)["key"];
    EXPECT_TRUE(std::regex_match(key, std::regex("o1[0-9a-f]{32}"))) << key;
    EXPECT_EQ(Body(r)["action"], "added");
    EXPECT_EQ(Body(r).contains("key_hash"), hash_keys);
    // The answer gives the plain key in both modes; with hash_keys the record lies under its hash,
    // so the lookup must use that.
    std::string stored_as = hash_keys ? storage::HashKey(key) : key;
    if (hash_keys) {
      EXPECT_EQ(Body(r)["key_hash"], stored_as);
    }
    Json stored = Stored(stored_as);
    ASSERT_FALSE(stored.is_null());
    EXPECT_EQ(stored["org_id"], "o1");
    EXPECT_EQ(stored["alias"], "<al>");
    EXPECT_NE(stored["last_updated"], "");
    // The read answers the record, with HTML-sensitive characters escaped on the wire.
    auto read = Call("GET", "/orv/keys/" + key + "?api_id=a1");
    ASSERT_EQ(read.Status(), 200);
    EXPECT_NE(read.Body().find("\\u003cal\\u003e"), std::string::npos);
  }
}

TEST_F(ControlKeys, AddAndUpdateFollowTheWritePath) {
  // POST without a name: a fresh key id.
  auto posted = Call("POST", "/orv/keys",
                     record::DumpJson(Json{{"org_id", "o1"}, {"access_rights", Rights("a1")}}));
  ASSERT_EQ(posted.Status(), 200) << posted.Body();
  EXPECT_TRUE(std::regex_match(std::string(Body(posted)["key"]), std::regex("o1[0-9a-f]{32}")));

  // PUT of a key that does not exist stores nothing.
  auto missing = Call("PUT", "/orv/keys/o1nothere", record::DumpJson(Json{{"org_id", "o1"}}));
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(Body(missing)["message"], "Key is not found");
  EXPECT_TRUE(Stored("o1nothere").is_null());

  // A body that is not the record's form.
  auto malformed = Call("POST", "/orv/keys/k", R"({"org_id": 5})");
  EXPECT_EQ(malformed.Status(), 400);
  EXPECT_EQ(Body(malformed)["message"], "Request malformed");
  auto trailing = Call("POST", "/orv/keys/k", R"({"org_id":"o1"} x)");
  EXPECT_EQ(trailing.Status(), 400);
}

// A key body holding more values than any key has is refused before a tree is built of it
// (the tree of a list of "{}" takes some fifty times the text's room); one just within the
// bound is stored.
TEST_F(ControlKeys, BodiesOfTooManyValuesAreRefusedUnread) {
  // A list of `objects` empty objects in the key's meta data. Counted: the document, the five
  // containers, six names and three strings before the list, the list and each object in it
  // (objects + 16).
  const auto body_with = [](std::size_t objects) {
    std::string list = "{}";
    for (std::size_t i = 1; i < objects; ++i) list += ",{}";
    return R"({"org_id":"o1","access_rights":{"a1":{"api_id":"a1","versions":["Default"]}},)"
           R"("meta_data":{"many":[)" + list + "]}}";
  };
  // The 16 values around the list leave room for this many objects: the body then holds exactly
  // kMaxControlBodyValues values, and one object more is over the bound.
  const std::size_t most = kMaxControlBodyValues - 16;
  const std::string within = body_with(most);
  const std::string over = body_with(most + 1);
  struct Case {
    std::string method, path;
    int refused;  // the status of the refusal
  } cases[] = {{"POST", "/orv/keys/create", 500}, {"POST", "/orv/keys/kbig", 400}};
  // A body that is refused while being decoded gives a 500 for the creation and a 400 for a write
  // to a named key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = Call(c.method, c.path, over);
    EXPECT_EQ(refused.Status(), c.refused) << refused.Body();
    auto stored = Call(c.method, c.path, within);
    EXPECT_EQ(stored.Status(), 200) << stored.Body();
  }
  EXPECT_EQ(Call("GET", "/orv/keys/kbig?api_id=a1").Status(), 200);
}

TEST_F(ControlKeys, ExpiryRules) {
  std::int64_t past = Now() - 1000;
  std::int64_t future = Now() + 1000;
  // Creation keeps a past expiry: the key is stored expired, never as one that never expires.
  auto created = Call(
      "POST", "/orv/keys/k1",
      record::DumpJson(Json{{"org_id", "o1"}, {"expires", past}, {"access_rights", Rights("a1")}}));
  ASSERT_EQ(created.Status(), 200) << created.Body();
  std::string key = Body(created)["key"];
  EXPECT_EQ(Stored(key)["expires"], past);

  // An update that sends a past time keeps the stored expiry. A sent 1 lies in the past too but is
  // stored as it is, and so is 0.
  struct Case {
    std::int64_t stored;
    std::int64_t sent;
    std::int64_t want;
  } cases[] = {{future, past, future}, {future, 1, 1}, {future, 0, 0}, {0, future, future}};
  for (const auto& c : cases) {
    // Written anew for each case, since the update before may have changed the record.
    Store(key, {{"org_id", "o1"}, {"expires", c.stored}, {"access_rights", Rights("a1")}});
    auto r = Call("PUT", "/orv/keys/" + key,
                  record::DumpJson(Json{
                      {"org_id", "o1"}, {"expires", c.sent}, {"access_rights", Rights("a1")}}));
    ASSERT_EQ(r.Status(), 200) << r.Body();
    EXPECT_EQ(Body(r)["action"], "modified");
    EXPECT_EQ(Stored(key)["expires"], c.want) << c.stored << " " << c.sent;
  }
}

TEST_F(ControlKeys, SuppressResetOnlyWithOne) {
  Json stored = {{"org_id", "o1"},
                 {"quota_renews", 111},
                 {"last_updated", "5"},
                 {"access_rights", Rights("a1")}};
  Json sent = {{"org_id", "o1"}, {"quota_renews", 999}, {"access_rights", Rights("a1")}};
  for (std::string value : {"1", "true"}) {
    Store("o1k", stored);
    auto r = Call("PUT", "/orv/keys/o1k?suppress_reset=" + value, record::DumpJson(sent));
    ASSERT_EQ(r.Status(), 200) << r.Body();
    if (value == "1") {
      EXPECT_EQ(Stored("o1k")["quota_renews"], 111);
      EXPECT_EQ(Stored("o1k")["last_updated"], "5");
    } else {
      // The sent 999 is not taken here either: the time is worked out from the present, and as the
      // body has no renewal rate it comes to about now. The bound leaves 5 seconds for the run.
      EXPECT_GE(Stored("o1k")["quota_renews"].get<std::int64_t>(), Now() - 5);
      EXPECT_NE(Stored("o1k")["last_updated"], "5");
    }
  }
}

TEST_F(ControlKeys, MasterKeysUnloadedApisAndEmptyLimits) {
  // Without access rights this would be a master key, which is refused until AllowMasterKeys is
  // set further down.
  auto refused = Call("POST", "/orv/keys/k", record::DumpJson(Json{{"org_id", "o1"}}));
  EXPECT_EQ(refused.Status(), 500);
  EXPECT_EQ(Body(refused)["message"],
            "Failed to create key, ensure security settings are correct.");

  auto unloaded = Call("POST", "/orv/keys/k",
                       record::DumpJson(Json{{"org_id", "o1"}, {"access_rights", Rights("zz")}}));
  // A write to a named key needs the API to be loaded; "/keys/create" accepts one that is not, as
  // CreationOptions shows.
  EXPECT_EQ(unloaded.Status(), 500);
  // Covers both refusals above, since each was for the name k in organisation o1.
  EXPECT_TRUE(Stored("o1k").is_null());

  Json rights = Rights("a1");
  rights["a1"]["limit"] = Json::object();
  auto emptied = Call("POST", "/orv/keys/k",
                      record::DumpJson(Json{{"org_id", "o1"}, {"access_rights", rights}}));
  ASSERT_EQ(emptied.Status(), 200) << emptied.Body();
  // An empty limit is stored as null, not as a limit of zeros.
  EXPECT_TRUE(Stored("o1k")["access_rights"]["a1"]["limit"].is_null());

  Configure([](config::Config& c) { c.AllowMasterKeys = true; });
  auto master = Call("POST", "/orv/keys/m", record::DumpJson(Json{{"org_id", "o1"}}));
  ASSERT_EQ(master.Status(), 200) << master.Body();
  EXPECT_FALSE(Stored("o1m").is_null());
}

TEST_F(ControlKeys, QuotaResetsUnlessTheApiSaysNotOnCreate) {
  auto quiet = Api("quiet", "o1");
  quiet.DontSetQuotasOnCreate = true;
  LoadApis({Api("a1", "o1"), quiet});
  struct Case {
    std::string api;
    std::string target;
    bool renewed;
  } cases[] = {{"a1", "/orv/keys/k1", true},
               {"quiet", "/orv/keys/k2", false},
               {"a1", "/orv/keys/create", true},
               {"quiet", "/orv/keys/create", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api + " " + c.target);
    Json body = {{"org_id", "o1"}, {"quota_renewal_rate", 60}, {"access_rights", Rights(c.api)}};
    auto r = Call("POST", c.target, record::DumpJson(body));
    ASSERT_EQ(r.Status(), 200) << r.Body();
    std::int64_t renews = Stored(Body(r)["key"])["quota_renews"];
    if (c.renewed) {
      EXPECT_NEAR(renews, Now() + 60, 5);
    } else {
      // The body sends no quota_renews, so 0 shows that nothing has set it.
      EXPECT_EQ(renews, 0);
    }
  }
}

TEST_F(ControlKeys, PolicyKeyLifetimeAppliesToNewKeysOnly) {
  user::Policy policy;
  policy.ID = "p1";
  policy.OrgID = "o1";
  policy.KeyExpiresIn = 3600;
  policy.AccessRights["a1"].APIID = "a1";
  policy.Active = true;
  session::SetPolicies({{"p1", policy}});
  Json body = {{"org_id", "o1"}, {"apply_policies", {"p1"}}, {"access_rights", Rights("a1")}};
  auto created = Call("POST", "/orv/keys/k", record::DumpJson(body));
  ASSERT_EQ(created.Status(), 200) << created.Body();
  std::int64_t expires = Stored("o1k")["expires"];
  // The body sends no expiry, so this one comes from the policy's 3600 seconds.
  EXPECT_NEAR(expires, Now() + 3600, 5);

  Store("o1k", {{"org_id", "o1"}, {"expires", 42}, {"access_rights", Rights("a1")}});
  body["expires"] = 42;
  ASSERT_EQ(Call("PUT", "/orv/keys/o1k", record::DumpJson(body)).Status(), 200);
  // The update names the same policy, whose lifetime would give a time about 3600 seconds ahead;
  // 42 shows that it is not applied to a key that exists.
  EXPECT_EQ(Stored("o1k")["expires"], 42);
}

TEST_F(ControlKeys, PasswordsAreKeptAsBcryptHashes) {
  Json body = {{"org_id", "o1"},
               {"access_rights", Rights("a1")},
               {"basic_auth_data", {{"password", "s3cret"}}}};
  ASSERT_EQ(Call("POST", "/orv/keys/u", record::DumpJson(body)).Status(), 200);
  Json auth = Stored("o1u")["basic_auth_data"];
  EXPECT_EQ(auth["hash_type"], "bcrypt");
  std::string hash = auth["password"];
  // Bcrypt salts its hashes, so the stored text cannot be foretold and is checked against the
  // password instead.
  EXPECT_TRUE(secure::BcryptMatches(hash, "s3cret"));

  body["basic_auth_data"]["password"] = hash;  // the stored hash sent back
  body["basic_auth_data"]["hash_type"] = "bcrypt";
  ASSERT_EQ(Call("PUT", "/orv/keys/o1u", record::DumpJson(body)).Status(), 200);
  // Equal text shows that the hash was taken as it is; hashing it again would have given another
  // text.
  EXPECT_EQ(Stored("o1u")["basic_auth_data"]["password"], hash);

  body.erase("basic_auth_data");  // no password: the stored one stays
  ASSERT_EQ(Call("PUT", "/orv/keys/o1u", record::DumpJson(body)).Status(), 200);
  EXPECT_EQ(Stored("o1u")["basic_auth_data"]["password"], hash);
  EXPECT_EQ(Stored("o1u")["basic_auth_data"]["hash_type"], "bcrypt");
}

TEST_F(ControlKeys, DetailReadsQuotaCounters) {
  Json rights = Rights("a1");
  rights["a1"]["limit"] = {{"quota_max", 10}};
  // With this scope the API's own counter is "quota-s1-" followed by the key, apart from the key's
  // "quota-" counter.
  rights["a1"]["allowance_scope"] = "s1";
  // The counter is subtracted from quota_max 100 and the result does not go below 0: 30 leaves 70,
  // 130 leaves 0. Without a counter the stored 55 stays; text that is no number counts as 0 and
  // leaves 100.
  struct Case {
    std::string counter;  // empty: none
    std::int64_t want;
  } cases[] = {{"30", 70}, {"130", 0}, {"", 55}, {"junk", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    Store(
        "o1q",
        {{"org_id", "o1"}, {"quota_max", 100}, {"quota_remaining", 55}, {"access_rights", rights}});
    // Counters of the previous case would otherwise still be there in the case that has none.
    Redis({"DEL", "quota-o1q", "quota-s1-o1q"});
    if (!c.counter.empty()) {
      Redis({"SET", "quota-o1q", c.counter});
      Redis({"SET", "quota-s1-o1q", "4"});
    }
    auto r = Call("GET", "/orv/keys/o1q?api_id=a1");
    ASSERT_EQ(r.Status(), 200) << r.Body();
    EXPECT_EQ(Body(r)["quota_remaining"], c.want);
    // The API's limit of 10 less its counter of 4 is 6; with no counter the full 10 is answered.
    EXPECT_EQ(Body(r)["access_rights"]["a1"]["limit"]["quota_remaining"],
              c.counter.empty() ? 10 : 6);
  }
  auto missing = Call("GET", "/orv/keys/o1none");
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(Body(missing)["message"], "Key not found");
  // The value "0" asks by hash as well: the parameter counts as given when it is not empty.
  auto by_hash = Call("GET", "/orv/keys/abc?hashed=0");
  EXPECT_EQ(by_hash.Status(), 400);
  EXPECT_EQ(Body(by_hash)["message"], "Key requested by hash but key hashing is not enabled");
}

TEST_F(ControlKeys, ListingByFilterAndTokenPrefix) {
  // In Base64 these names do not begin with "o1", so the filter has to find the first through the
  // organisation's token prefix.
  std::string token = base64::StdEncode(R"({"org":"o1","id":"x","h":"murmur64"})");
  std::string other = base64::StdEncode(R"({"org":"o2","id":"x","h":"murmur64"})");
  for (const auto& name : {std::string("o1a"), std::string("o2a"), token, other}) {
    // The records all say o1, even that of o2a, so the listing can tell them apart by name alone.
    Store(name, {{"org_id", "o1"}});
  }
  // These two share the "apikey-" prefix but are no keys: the full listing below must come to 4,
  // not 6.
  Redis({"SET", "apikey-quota-o1", "1"});
  Redis({"SET", "apikey-rate-limit-o1", "1"});
  auto r = Call("GET", "/orv/keys?filter=o1");
  ASSERT_EQ(r.Status(), 200);
  auto keys = Body(r)["keys"].get<std::vector<std::string>>();
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want = {"o1a", token};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  EXPECT_EQ(Body(Call("GET", "/orv/keys"))["keys"].size(), 4u);

  Configure([](config::Config& c) { c.HashKeys = true; });
  auto disabled = Call("GET", "/orv/keys");
  EXPECT_EQ(disabled.Status(), 404);
  EXPECT_EQ(Body(disabled)["message"],
            "Hashed key listing is disabled in config (enable_hashed_keys_listing)");
  Configure([](config::Config& c) { c.EnableHashedKeysListing = true; });
  EXPECT_EQ(Body(Call("GET", "/orv/keys?filter=o1"))["keys"].size(), 4u);  // filter ignored
}

TEST_F(ControlKeys, Deletes) {
  Store("o1d", {{"org_id", "o1"}});
  auto all = Call("DELETE", "/orv/keys/o1d?api_id=-1");
  EXPECT_EQ(all.Status(), 200);
  // Deleting with api_id=-1 answers a JSON null, whereas a delete for one API names the key and
  // the action.
  EXPECT_EQ(all.Body(), "null\n");
  EXPECT_TRUE(Stored("o1d").is_null());

  Store("o1d", {{"org_id", "o1"}});
  auto one = Call("DELETE", "/orv/keys/o1d?api_id=a1");
  EXPECT_EQ(one.Body(), "{\"key\":\"o1d\",\"status\":\"ok\",\"action\":\"deleted\"}\n");
  EXPECT_TRUE(Stored("o1d").is_null());

  // The key is gone by now, and deleting a missing key for an API is answered as an error, not as
  // a success.
  auto missing = Call("DELETE", "/orv/keys/o1d?api_id=a1");
  EXPECT_EQ(missing.Status(), 400);
  EXPECT_EQ(Body(missing)["message"], "Failed to remove the key");

  Configure([](config::Config& c) { c.HashKeys = true; });
  // Here h1 plays the part of a hash: the record lies under it, and hashed=1 makes the delete use
  // the name without hashing it.
  Redis({"SET", "apikey-h1", "{}"});
  auto hashed = Call("DELETE", "/orv/keys/h1?hashed=1&api_id=a1");
  EXPECT_EQ(Body(hashed)["key"], "h1");
  EXPECT_EQ(Redis({"EXISTS", "apikey-h1"}), "0");
}

TEST_F(ControlKeys, CreationOptions) {
  // An HMAC secret is always made by the node.
  Json hmac = {{"org_id", "o1"},
               {"hmac_enabled", true},
               {"hmac_string", "mine"},
               {"access_rights", Rights("a1")}};
  auto r = Call("POST", "/orv/keys/create", record::DumpJson(hmac));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  std::string secret = Stored(Body(r)["key"])["hmac_string"];
  EXPECT_EQ(secret.size(), 44u);
  EXPECT_NE(secret, "mine");

  // A password is stored as its bcrypt hash.
  Json with_password = {
      {"org_id", "o1"}, {"basic_auth_data", {{"password", "pw"}}}, {"access_rights", Rights("a1")}};
  auto hashed = Call("POST", "/orv/keys/create", record::DumpJson(with_password));
  ASSERT_EQ(hashed.Status(), 200) << hashed.Body();
  Json auth = Stored(Body(hashed)["key"])["basic_auth_data"];
  EXPECT_EQ(auth["hash_type"], "bcrypt");
  EXPECT_TRUE(secure::BcryptMatches(auth["password"].get<std::string>(), "pw"));

  // A key bound to a certificate exists once.
  Json bound = {{"org_id", "o1"}, {"certificate", "o1cert"}, {"access_rights", Rights("a1")}};
  auto first = Call("POST", "/orv/keys/create", record::DumpJson(bound));
  ASSERT_EQ(first.Status(), 200) << first.Body();
  EXPECT_EQ(Body(first)["key"], "o1cert");
  // The certificate gives the key its name, so the same body leads to the same key, and the
  // creation refuses instead of overwriting it.
  auto second = Call("POST", "/orv/keys/create", record::DumpJson(bound));
  EXPECT_EQ(second.Status(), 500);
  EXPECT_EQ(Body(second)["message"],
            "Failed to create key - Key with given certificate already found:o1cert");

  // An API this node does not serve still gets the key.
  auto elsewhere = Call("POST", "/orv/keys/create",
                        record::DumpJson(Json{{"org_id", "o1"}, {"access_rights", Rights("zz")}}));
  ASSERT_EQ(elsewhere.Status(), 200) << elsewhere.Body();
  EXPECT_FALSE(Stored(Body(elsewhere)["key"]).is_null());

  // A missing policy fails with its reason.
  auto unknown =
      Call("POST", "/orv/keys/create",
           record::DumpJson(Json{
               {"org_id", "o1"}, {"apply_policies", {"px"}}, {"access_rights", Rights("a1")}}));
  EXPECT_EQ(unknown.Status(), 500);
  EXPECT_EQ(Body(unknown)["message"], "Failed to create key - policy not found: \"px\"");

  auto master = Call("POST", "/orv/keys/create", record::DumpJson(Json{{"org_id", "o1"}}));
  // The creation answers 400 with its own message here, where the write to a named key answers
  // 500.
  EXPECT_EQ(master.Status(), 400);
  EXPECT_EQ(Body(master)["message"],
            "Failed to create key, keys must have at least one Access Rights record set.");
  auto junk = Call("POST", "/orv/keys/create", "not json");
  EXPECT_EQ(junk.Status(), 500);
  EXPECT_EQ(Body(junk)["message"], "Unmarshalling failed");
}

TEST_F(ControlKeys, PreviewMergesPoliciesAndStoresNothing) {
  user::Policy policy;
  policy.ID = "p1";
  policy.Rate = 77;
  policy.Per = 1;
  policy.AccessRights["a1"].APIID = "a1";
  policy.Active = true;
  session::SetPolicies({{"p1", policy}});
  // The number of keys in the whole database is compared, so a record added under any name would
  // show.
  std::string before = Redis({"DBSIZE"});
  auto r = Call("POST", "/orv/keys/preview",
                record::DumpJson(Json{{"org_id", "o1"}, {"apply_policies", {"p1"}}}));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  // The body has neither a rate nor access rights; both the 77 and a1 come from the policy.
  EXPECT_EQ(Body(r)["rate"], 77);
  EXPECT_TRUE(Body(r)["access_rights"].contains("a1"));
  EXPECT_EQ(Redis({"DBSIZE"}), before);
}

TEST_F(ControlKeys, SynchronisedKeysAreStoredOnlyWhenTheyDecode) {
  auto services = Services();
  HandleAddKey(services, "o1s", "", R"({"org_id":"o1","rate":3})", "-1");
  EXPECT_EQ(Stored("o1s")["rate"], 3);
  // The rate is a number in the record, so text in its place fails the decoding. The function
  // returns nothing, so the missing record is what shows it.
  HandleAddKey(services, "o1bad", "", R"({"rate":"fast"})", "-1");
  EXPECT_TRUE(Stored("o1bad").is_null());
}

TEST(ControlKeyTokens, JsonTokenPrefixMatchesTheOrganisationsTokensOnly) {
  // Organisations of every length modulo 3, and neighbours that differ in the last character
  // or go on after it.
  for (std::string org : {"o", "o1", "org", "org-1", "5e9d9544a1dcd60001d0ed20"}) {
    SCOPED_TRACE(org);
    // Base64 turns 3 bytes into 4 characters, so where the organisation ends within such a group
    // depends on its length. The names have 1, 2, 3, 5 and 24 characters, which covers the three
    // positions.
    auto token = [](const std::string& o) {
      return base64::StdEncode(R"({"org":")" + o + R"(","id":"abc","h":"murmur64"})");
    };
    std::string prefix = JsonTokenPrefix(org);
    EXPECT_TRUE(token(org).starts_with(prefix));
    std::string next = org;
    next.back() = static_cast<char>(next.back() + 1);
    EXPECT_FALSE(token(next).starts_with(prefix));
    // For "o" the 8 bytes of {"org":" and the name make 9 bytes, or 12 characters, and the token
    // of "o0" begins with the same 12. The prefix must therefore reach into the closing quote to
    // tell the two apart.
    EXPECT_FALSE(token(org + "0").starts_with(prefix));
  }
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
