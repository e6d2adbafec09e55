#include "dashboard/portal/developer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "dashboard/portal/login_developer.hpp"
#include "dashboard/portal/search_text.hpp"
#include "dashboard/users/organisation.hpp"
#include "tests/support/dashboard/developer_fixture.hpp"
#include "tests/support/mongo_standin.hpp"

namespace orv::dashboard::portal {
namespace {

using docstore::Document;

// Adds nothing to the fixture; it gives the TEST_F cases a suite name of their own.
class Developer : public testing::PortalStoreTest {};

// The look-ups and counters whose queries each engine answers in its own way run on the
// embedded engine and on the stand-in MongoDB server over the wire.
class DeveloperOnEngines : public testing::PortalStoreTest,
                           public ::testing::WithParamInterface<std::string> {
 protected:
  std::string StoreUrl() override {
    if (GetParam() != "standin") return PortalStoreTest::StoreUrl();
    static std::string why;
    // A function static is initialised once, so a failed start is not tried again; `why` is static
    // too, and later cases can still report the reason.
    static std::unique_ptr<orv::test::MongoStandIn> standin =
        orv::test::MongoStandIn::Start({}, &why);
    // Its packages are part of the setup, so a stand-in that does not start is a failure.
    EXPECT_TRUE(standin) << "stand-in MongoDB did not start: " << why;
    // EXPECT_TRUE does not leave the function, so the null pointer has to be caught here before it
    // is dereferenced below.
    if (!standin) return "";
    static int databases = 0;
    return standin->Url("portal" + std::to_string(::getpid()) + "_" + std::to_string(databases++));
  }
};
// Any value other than "standin" gets the fixture's own URL, so a further engine needs a branch in
// StoreUrl as well as a name here.
INSTANTIATE_TEST_SUITE_P(Engines, DeveloperOnEngines, ::testing::Values("embedded", "standin"));

TEST_P(DeveloperOnEngines, GetByEmailMatchesTheWholeAddressInTheOrganisationOnly) {
  auto ann = NewDeveloper("Ann.Lee+dev@example.com", "org1");
  // Two near misses: the same address in another organisation, and an address with an x where the
  // dot stands, which a pattern with an unescaped dot would match.
  NewDeveloper("ann.lee+dev@example.com", "org2");
  NewDeveloper("annxlee+dev@example.com", "org1");

  PortalDeveloper found;
  ASSERT_TRUE(found.GetByEmail("org1", "ANN.LEE+DEV@EXAMPLE.COM"));
  EXPECT_EQ(found.Id, ann.Id);
  // Each address is wrong in one way: cut at the end, cut at the start, a dot for the plus, a
  // trailing space, and a dot for the last e of "lee". Read as a pattern, the last one would
  // match, because ".+" takes in "e+".
  for (const char* miss :
       {"ann.lee+dev@example", "nn.lee+dev@example.com", "ann.lee.dev@example.com",
        "ann.lee+dev@example.com ", "ann.le.+dev@example.com"}) {
    PortalDeveloper none;
    EXPECT_FALSE(none.GetByEmail("org1", miss)) << miss;
  }
  // The address exists in org1 and org2, so only the organisation can make this look-up fail.
  PortalDeveloper none;
  EXPECT_FALSE(none.GetByEmail("org3", "ann.lee+dev@example.com"));
}

// GetById reads the developer as stored at that moment, on each engine: the same record as
// the read through a filter, every kind of change seen by the next read (the embedded engine
// answers unchanged stored bytes without reading them again).
TEST_P(DeveloperOnEngines, GetByIdReadsEveryChangeAtOnce) {
  auto ann = NewDeveloper("ann@example.com", "org1");
  auto as_stored = [](const PortalDeveloper& dev) { return docstore::ToDocument(dev); };
  // Reads through PortalDBHandler, the other path to the same record, into a fresh object so that
  // nothing is left over from an earlier read. It uses EXPECT because a fatal assertion cannot be
  // used in a function that returns a value.
  auto read_by_filter = [](const ObjectId& id) {
    PortalDeveloper dev;
    EXPECT_TRUE(PortalDBHandler{}.GetById(id.Hex(), dev));
    return dev;
  };
  struct Change {
    const char* name;
    std::function<void(PortalDeveloper&)> edit;
  };
  // The order matters, since every step edits the same `current`: "a key taken away" needs the k1
  // added two steps earlier. The name literal is split after \xa9 because a hex escape takes in
  // all hex digits that follow it, and "e" is one.
  const std::vector<Change> changes = {
      {"nothing", [](PortalDeveloper&) {}},
      {"keys and clients",
       [](PortalDeveloper& d) {
         d.Keys["k1"] = {"p1", "p2"};
         d.OauthClients["p1"] = {PortalDeveloperOAuthClient{.ClientID = "c1"}};
       }},
      {"unicode fields",
       [](PortalDeveloper& d) { d.Fields["name"] = "Ren\xc3\xa9" "e \xe6\x97\xa5"; }},
      {"a key taken away", [](PortalDeveloper& d) { d.Keys.erase("k1"); }},
      {"made inactive", [](PortalDeveloper& d) { d.InActive = true; }},
  };
  PortalDeveloper current = ann;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.edit(current);
    ASSERT_TRUE(PortalDBHandler{}.Update(current));
    PortalDeveloper read;
    ASSERT_TRUE(read.GetById(ann.Id.Hex()));
    // Comparing whole documents covers the fields not named here. The three checks after it
    // compare with what was written, as two reads that agree could still both be stale.
    EXPECT_EQ(as_stored(read), as_stored(read_by_filter(ann.Id)));
    EXPECT_EQ(read.Keys, current.Keys);
    EXPECT_EQ(read.Fields, current.Fields);
    EXPECT_EQ(read.InActive, current.InActive);
  }
  // Written around the record layer, as another server's write reaches the store.
  auto coll = services::OpenCollection(kDevelopersCollection);
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->UpdateOne(Document{{"_id", ann.Id}},
                                 Document{{"$set", Document{{"email", "new@example.com"}}}}));
  PortalDeveloper read;
  ASSERT_TRUE(read.GetById(ann.Id.Hex()));
  EXPECT_EQ(read.Email, "new@example.com");
  // A remembered record must not outlive its document either. The random id in the last check was
  // never stored at all.
  ASSERT_TRUE((*coll)->DeleteOne(Document{{"_id", ann.Id}}));
  EXPECT_FALSE(PortalDeveloper{}.GetById(ann.Id.Hex()));
  EXPECT_FALSE(PortalDeveloper{}.GetById(ObjectId::New().Hex()));
}

TEST_F(Developer, GetByIdFillsThePasswordTimeAndMigratesSubscriptionsToKeys) {
  // An object id has 24 hex digits, so "abc" can name no record and must be refused, not looked up
  // as something else.
  EXPECT_FALSE(PortalDeveloper{}.GetById("abc"));

  auto coll = services::OpenCollection(kDevelopersCollection);
  ASSERT_TRUE(coll);
  const ObjectId id = ObjectId::New();
  // Inserted raw, as the old form has to lack a password time and carry subscriptions beside empty
  // keys. Subscriptions map a policy to comma-separated keys, and the migration turns that round:
  // P with "A,,B" becomes A with [P] and B with [P], and the empty piece between the commas is
  // dropped.
  ASSERT_TRUE((*coll)->InsertOne(Document{{"_id", id},
                                          {"email", "old@example.com"},
                                          {"org_id", "org1"},
                                          {"keys", Document{}},
                                          {"subscriptions", Document{{"P", "A,,B"}}}}));
  const auto before = record::Time::Now();
  PortalDeveloper dev;
  ASSERT_TRUE(dev.GetById(id.Hex()));
  // The second of slack keeps a time rounded down to whole seconds from failing the comparison.
  EXPECT_GE(dev.PasswordUpdated, before.AddSeconds(-1));
  const std::map<std::string, std::vector<std::string>> keys{{"A", {"P"}}, {"B", {"P"}}};
  EXPECT_EQ(dev.Keys, keys);

  // The migrated form was written back.
  PortalDeveloper stored;
  // Read through PortalDBHandler because PortalDeveloper::GetById would migrate the record again
  // and hide a missing write.
  ASSERT_TRUE(PortalDBHandler{}.GetById(id.Hex(), stored));
  EXPECT_EQ(stored.Keys, keys);
}

TEST_F(Developer, JsonFormHidesHashesAndWritesKeysAsAnObject) {
  PortalDeveloper dev = PortalDeveloper::New();
  dev.Email = "a@example.com";
  ASSERT_TRUE(dev.SetEncryptedPassword("secret-pass"));
  // The history gets a real hash, so its absence from the JSON below shows that it is hidden and
  // not merely empty.
  dev.PWHistory = {dev.Password};
  auto json = record::ParseJson(dev.MarshalJSON());
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->contains("password"));
  EXPECT_FALSE(json->contains("PWHistory"));
  EXPECT_FALSE(json->contains("oauth_clients"));
  EXPECT_TRUE((*json)["keys"].is_object());
  EXPECT_EQ((*json)["email"], "a@example.com");

  // The member was left out above while there were no clients; it appears once a policy has one.
  dev.OauthClients["P"] = {PortalDeveloperOAuthClient{.ClientID = "c1"}};
  json = record::ParseJson(dev.MarshalJSON());
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["oauth_clients"]["P"][0]["client_id"], "c1");

  // The stored form keeps the hashes.
  auto doc = docstore::ToDocument(dev);
  EXPECT_TRUE(doc.Has("password"));
  EXPECT_TRUE(doc.Has("PWHistory"));
}

TEST_F(Developer, PasswordHistoryRefusesReuseWithinTheConfiguredLength) {
  Configure([](config::Config& c) { c.Security.EnforcePasswordHistory = 3; });
  PortalDeveloper dev = PortalDeveloper::New();
  // The check also records each password it accepts. With a length of 3 the history after p4 holds
  // p2, p3 and p4, the oldest having been dropped.
  for (const char* pw : {"p1", "p2", "p3", "p4"}) {
    ASSERT_TRUE(dev.CheckDeveloperPasswordHistory(pw)) << pw;
  }
  ASSERT_EQ(dev.PWHistory.size(), 3u);
  const auto kept = dev.PWHistory;
  for (const char* reused : {"p2", "p3", "p4"}) {
    EXPECT_FALSE(dev.CheckDeveloperPasswordHistory(reused)) << reused;
  }
  // A refused password must not be added, or repeated attempts would push older hashes out of the
  // history.
  EXPECT_EQ(dev.PWHistory, kept);
  EXPECT_TRUE(dev.CheckDeveloperPasswordHistory("p1"));  // dropped from the history

  // Length 0 turns the rule off. The history now holds p3, p4 and p1, so p4 would be refused under
  // the old setting; here it is accepted and nothing is recorded.
  Configure([](config::Config& c) { c.Security.EnforcePasswordHistory = 0; });
  const auto before = dev.PWHistory;
  EXPECT_TRUE(dev.CheckDeveloperPasswordHistory("p4"));
  EXPECT_EQ(dev.PWHistory, before);
}

TEST_F(Developer, PasswordCheckComparesWithTheStoredHash) {
  PortalDeveloper dev = PortalDeveloper::New();
  EXPECT_FALSE(dev.IsPasswordValid(""));  // no hash at all
  ASSERT_TRUE(dev.SetEncryptedPassword("right-pass"));
  // Bcrypt hashes begin with "$2", which shows that the text was hashed before it was kept.
  EXPECT_TRUE(dev.Password.starts_with("$2"));
  EXPECT_FALSE(dev.PasswordUpdated.IsZero());
  EXPECT_TRUE(dev.IsPasswordValid("right-pass"));
  EXPECT_FALSE(dev.IsPasswordValid("right-pas"));
  EXPECT_FALSE(dev.IsPasswordValid("Right-pass"));
}

TEST_F(Developer, MaximumPasswordAgeFollowsTheSettingAndIsStored) {
  auto dev = NewDeveloper("a@example.com", "org1");
  dev.PasswordMaxDays = 7;
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));

  EXPECT_EQ(CheckDeveloperPWExpiryDuration(dev.Id.Hex()), 7);

  // A configured age takes the place of the developer's own 7, in the answer and in the stored
  // record, so this call writes as well as reads.
  Configure([](config::Config& c) { c.Security.UserPasswordMaxDays = 30; });
  EXPECT_EQ(CheckDeveloperPWExpiryDuration(dev.Id.Hex()), 30);
  PortalDeveloper stored;
  ASSERT_TRUE(stored.GetById(dev.Id.Hex()));
  EXPECT_EQ(stored.PasswordMaxDays, 30);

  // An unknown developer: the setting, and nothing is created.
  EXPECT_EQ(CheckDeveloperPWExpiryDuration(ObjectId::New().Hex()), 30);
  EXPECT_EQ(StoredDevelopers().size(), 1u);
}

// Keys map a key to its policies, while Subscriptions map a policy to comma-separated keys, so k2
// and k3 are both found in "k2,,k3". The gap between the commas must not make the empty key count
// as held, and neither a prefix nor the unsplit text is a key.
TEST(DeveloperKeys, HoldsTheKeysOfItsKeysAndItsSubscriptions) {
  PortalDeveloper dev;
  dev.Keys["k1"] = {"p1"};
  dev.Subscriptions["p2"] = "k2,,k3";
  struct Case {
    std::string key;
    bool held;
  } cases[] = {{"k1", true}, {"k2", true}, {"k3", true},
               {"k", false}, {"", false},  {"k2,,k3", false}};
  for (const auto& c : cases) EXPECT_EQ(dev.HoldsKey(c.key), c.held) << c.key;
}

// Gives the new organisation's id in hex. If the write fails the id is empty, and
// ReserveDeveloperPlace admits an empty id without a quota, so the failed expectation here is what
// explains later mismatches.
std::string StoredOrganisation(std::int64_t quota, std::int64_t count) {
  users::OrganisationDocument org;
  org.OwnerName = "Org";
  org.DeveloperQuota = quota;
  org.DeveloperCount = count;
  auto id = org.Add();
  EXPECT_TRUE(id);
  return id.value_or("");
}

// ReserveDeveloperPlace only says whether a place was given, so the count is read from the store
// separately.
std::int64_t StoredCount(const std::string& id) {
  users::OrganisationDocument back;
  EXPECT_TRUE(back.GetById(id));
  return back.DeveloperCount;
}

TEST_P(DeveloperOnEngines, ReservationAdmitsUpToTheQuotaAndCountsWhatItAdmits) {
  // With quota 5 and count 4 the last place is given and the count becomes 5; at 5 or 6 the call
  // refuses and leaves the count alone. Quota 0 means no limit, so 50 becomes 51.
  struct Case {
    std::int64_t quota, count;
    bool reserved;
    std::int64_t count_after;
  } cases[] = {{1, 0, true, 1},  {1, 1, false, 1}, {5, 4, true, 5},
               {5, 5, false, 5}, {5, 6, false, 6}, {0, 50, true, 51}};
  for (const auto& c : cases) {
    const std::string id = StoredOrganisation(c.quota, c.count);
    EXPECT_EQ(ReserveDeveloperPlace(id), c.reserved) << c.quota << "/" << c.count;
    EXPECT_EQ(StoredCount(id), c.count_after) << c.quota << "/" << c.count;
  }
  // The superuser and an organisation that is not stored have no quota to keep.
  EXPECT_TRUE(ReserveDeveloperPlace(""));
  EXPECT_TRUE(ReserveDeveloperPlace(ObjectId::New().Hex()));
}

TEST_P(DeveloperOnEngines, ACountNeverWrittenCountsAsZero) {
  const std::string id = StoredOrganisation(1, 0);
  auto coll = users::OpenCollection(users::kOrganisationsCollection);
  ASSERT_TRUE(coll);
  // $unset removes the field whatever value is given with it, leaving a quota of 1 and no count.
  // The first reservation then has to go from nothing to 1, and the second is refused at 1.
  ASSERT_TRUE((*coll)->UpdateOne(Document{{"_id", *ObjectId::FromHex(id)}},
                                 Document{{"$unset", Document{{"developer_count", ""}}}}));
  EXPECT_TRUE(ReserveDeveloperPlace(id));
  EXPECT_FALSE(ReserveDeveloperPlace(id));
  EXPECT_EQ(StoredCount(id), 1);
}

TEST_P(DeveloperOnEngines, ConcurrentReservationsNeverPassTheQuota) {
  const std::string id = StoredOrganisation(5, 0);
  std::atomic<int> admitted{0};
  {
    // The block around the threads is needed: a jthread joins in its destructor, so leaving the
    // block waits for all eight before the results are read.
    std::vector<std::jthread> signups;
    for (int i = 0; i < 8; ++i) {
      signups.emplace_back([&] {
        if (ReserveDeveloperPlace(id)) ++admitted;
      });
    }
  }
  // If the count were read and written in separate steps, two threads could both see 4 and both
  // take the fifth place.
  EXPECT_EQ(admitted.load(), 5);
  EXPECT_EQ(StoredCount(id), 5);
}

TEST_F(Developer, CountMovesDownByOneAndNeverBelowZero) {
  // Quota 0 sets no limit, so both reservations below are admitted.
  const std::string id = StoredOrganisation(0, 0);
  ASSERT_TRUE(ReserveDeveloperPlace(id));
  ASSERT_TRUE(ReserveDeveloperPlace(id));
  EXPECT_EQ(StoredCount(id), 2);
  // Three steps down from 2 give 1, 0 and again 0.
  DecrementDeveloperCount(id);
  DecrementDeveloperCount(id);
  DecrementDeveloperCount(id);
  EXPECT_EQ(StoredCount(id), 0);
}

TEST_F(Developer, SearchMatchesAnywhereInTheAddressAcrossOrganisationsWhenNoneIsGiven) {
  NewDeveloper("ann@acme.com", "org1");
  NewDeveloper("bob@ACME.com", "org2");
  NewDeveloper("cid@other.com", "org1");
  PortalDevelopers found;
  ASSERT_TRUE(found.Search("", "acme"));
  EXPECT_EQ(found.Developers.size(), 2u);
  ASSERT_TRUE(found.Search("org1", "acme"));
  ASSERT_EQ(found.Developers.size(), 1u);
  EXPECT_EQ(found.Developers[0].Email, "ann@acme.com");
}

TEST_F(Developer, SearchTextIsLiteralAndBounded) {
  NewDeveloper("a.b+c@acme.com", "org1");
  NewDeveloper("axb@acme.com", "org1");
  struct Case {
    std::string query;
    std::vector<std::string> emails;
  };
  // Pattern characters are looked for as plain text, so ".*", "^a" and "[a-z]" find nothing. An
  // empty query lists the whole organisation.
  const Case cases[] = {
      {"a.b", {"a.b+c@acme.com"}},  // "." matches only a dot
      {"B+C", {"a.b+c@acme.com"}},
      {".*", {}},
      {"^a", {}},
      {"[a-z]", {}},
      {"", {"a.b+c@acme.com", "axb@acme.com"}},
  };
  for (const auto& c : cases) {
    PortalDevelopers found;
    ASSERT_TRUE(found.Search("org1", c.query)) << c.query;
    std::vector<std::string> emails;
    for (const auto& d : found.Developers) emails.push_back(d.Email);
    // Sorting makes the comparison independent of the order the store returns; the expected lists
    // are in sorted order, with "a.b" before "axb".
    std::ranges::sort(emails);
    EXPECT_EQ(emails, c.emails) << c.query;
  }
  PortalDevelopers too_long;
  // A search that finds nothing still succeeds, so false means the text was refused. The limit
  // itself is allowed, one character more is not.
  EXPECT_TRUE(too_long.Search("org1", std::string(kMaxSearchText, 'a')));
  EXPECT_FALSE(too_long.Search("org1", std::string(kMaxSearchText + 1, 'a')));
}

TEST_F(Developer, OAuthClientsAreFoundAndRemovedByPolicy) {
  PortalDeveloper dev = PortalDeveloper::New();
  dev.OauthClients["P"] = {{.ClientID = "c1"}, {.ClientID = "c2"}};
  dev.OauthClients["Q"] = {{.ClientID = "c3", .UseCase = "billing"}};

  // The answer is a tuple of the client, the policy it is filed under, and whether it was found.
  auto [client, policy, found] = dev.GetOAuthClient("c3");
  EXPECT_TRUE(found);
  EXPECT_EQ(policy, "Q");
  EXPECT_EQ(client.UseCase, "billing");
  EXPECT_FALSE(std::get<2>(dev.GetOAuthClient("nope")));

  dev.RemoveOauthClient("c3", "P");  // filed elsewhere: nothing changes
  EXPECT_EQ(dev.OauthClients.size(), 2u);
  dev.RemoveOauthClient("c3", "Q");
  // c3 was the only client under Q, so the policy's entry goes with it; P stays because c2
  // remains.
  EXPECT_FALSE(dev.OauthClients.contains("Q"));
  dev.RemoveOauthClient("c1", "P");
  ASSERT_EQ(dev.OauthClients.at("P").size(), 1u);
  EXPECT_EQ(dev.OauthClients.at("P")[0].ClientID, "c2");
}

TEST_F(Developer, UpdateOauthClientRefilesUnderTheNewPolicy) {
  PortalDeveloper dev = PortalDeveloper::New();
  dev.OauthClients["P"] = {{.ClientID = "c1", .UseCase = "billing"}};
  dev.OauthClients["R"] = {{.ClientID = "c9"}};
  // The new policy is passed before the old one. The client given replaces the old entry whole, so
  // the earlier UseCase "billing" is not carried over.
  dev.UpdateOauthClient({.ClientID = "c1", .ClientSecret = "s", .ClientRedirectURI = "http://a"},
                        "Q", "P");
  // c1 was the only client under P, so no empty list is left behind.
  EXPECT_FALSE(dev.OauthClients.contains("P"));
  ASSERT_EQ(dev.OauthClients.at("Q").size(), 1u);
  const auto& moved = dev.OauthClients.at("Q")[0];
  EXPECT_EQ(moved.ClientID, "c1");
  EXPECT_EQ(moved.ClientSecret, "s");
  EXPECT_EQ(moved.ClientRedirectURI, "http://a");
  EXPECT_EQ(moved.UseCase, "");
  EXPECT_TRUE(moved.DateCreated.IsZero());

  // Same policy: the entry is replaced, not doubled.
  dev.UpdateOauthClient({.ClientID = "c1", .ClientSecret = "s2"}, "Q", "Q");
  ASSERT_EQ(dev.OauthClients.at("Q").size(), 1u);
  EXPECT_EQ(dev.OauthClients.at("Q")[0].ClientSecret, "s2");
  EXPECT_EQ(dev.OauthClients.at("R").size(), 1u);
}

TEST_F(Developer, CloneIsIndependentOfTheOriginal) {
  PortalDeveloper dev = PortalDeveloper::New();
  dev.Keys["k"] = {"P"};
  dev.LastLoginDate = record::Time::Now();
  PortalDeveloper copy = dev.Clone();
  // Growing a list inside the copy shows that the nested lists are separate too, not only the
  // outer map.
  copy.Keys["k"].push_back("Q");
  EXPECT_EQ(dev.Keys.at("k").size(), 1u);
  EXPECT_EQ(record::ToJson(dev.Clone()), record::ToJson(dev));
}

TEST_F(Developer, LoginNeedsAnActiveDeveloperOfTheOrganisationAndTheRightPassword) {
  auto ann = NewDeveloper("ann@example.com", "org1");
  NewDeveloper("off@example.com", "org1", "right-pass", /*inactive=*/true);
  NewDeveloper("bob@example.com", "org2");
  // The first two rows differ only in letter case and both pass. A leading space is not trimmed,
  // and the right password does not help in the wrong organisation or for an inactive developer.
  struct Case {
    std::string email, password, org;
    bool ok;
  } cases[] = {
      {"ann@example.com", "right-pass", "org1", true},
      {"Ann@Example.COM", "right-pass", "org1", true},
      {" ann@example.com", "right-pass", "org1", false},
      {"ann@example.com", "wrong-pass", "org1", false},
      {"ann@example.com", "right-pass", "org2", false},
      {"bob@example.com", "right-pass", "org1", false},
      {"off@example.com", "right-pass", "org1", false},
      {"nobody@example.com", "right-pass", "org1", false},
  };
  for (const auto& c : cases) {
    auto dev = LoginDeveloper(c.email, c.password, c.org);
    EXPECT_EQ(dev.has_value(), c.ok) << c.email << " " << c.password << " " << c.org;
    if (dev) {
      EXPECT_EQ(dev->Id, ann.Id);
    }
  }
}

}  // namespace
}  // namespace orv::dashboard::portal
