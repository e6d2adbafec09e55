/*
 * Runs the organisation operations against the store of the StoreTest fixture: adding, updating,
 * deleting, the API register, the developer count and the lists. A test typically builds a record
 * with Org, stores it and reads it back into a second record, because the object that made a
 * change follows it in memory and would not prove what was stored. Stale copies and ids that were
 * never stored show what happens when memory and store disagree.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dashboard/users/organisation.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;
using OrganisationStore = testing::StoreTest;

// Leaves the id unset; a test that needs one assigns it or lets Add do so.
OrganisationDocument Org(std::string name, std::string cname = "", bool enabled = false) {
  OrganisationDocument o;
  o.OwnerName = std::move(name);
  o.CNAME = std::move(cname);
  o.CNAMEEnabled = enabled;
  return o;
}

TEST_F(OrganisationStore, AddGivesANewIdInsertWithIdKeepsIt) {
  OrganisationDocument a = Org("A");
  const auto given = record::ObjectId::New();
  // Set before Add to show that Add replaces it.
  a.Id = given;
  auto id = a.Add();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 24u);
  EXPECT_NE(*id, given.Hex());

  OrganisationDocument b = Org("B");
  // Still free, since Add stored the first record under another id.
  b.Id = given;
  auto kept = b.InsertWithID();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, given.Hex());

  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(*id));
  EXPECT_EQ(back.OwnerName, "A");
  // Looks at the raw document, as a loaded record would not show the stored key names: the id must
  // stand under "_id" and not under its JSON name "id".
  auto docs = Stored(kOrganisationsCollection, Document{{"_id", given}});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].Get("owner_name")->AsString(), "B");
  EXPECT_FALSE(docs[0].Has("id"));

  // Too short, not hexadecimal, and empty.
  for (const char* bad : {"abc", "zzzzzzzzzzzzzzzzzzzzzzzz", ""}) EXPECT_FALSE(back.GetById(bad));
}

// The holder has its switch off and the newcomer has it on: the clash must show all the same, and
// the refused record must not be stored.
TEST_F(OrganisationStore, CustomDomainIsUniqueWhateverItsSwitch) {
  OrganisationDocument a = Org("A", "portal.a.test", false);
  ASSERT_TRUE(a.Add());
  OrganisationDocument dup = Org("Dup", "portal.a.test", true);
  auto refused = dup.Add();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "an org exists with CNAME: portal.a.test, make CNAME unique");
  EXPECT_EQ(Stored(kOrganisationsCollection).size(), 1u);

  // The portal routing serves one host whatever the port, letter case or trailing dot: such
  // spellings are the same domain. Empty ones never clash.
  for (const char* same : {"portal.a.test:8080", "Portal.a.test", "portal.a.test.:443"}) {
    OrganisationDocument o = Org(same, same);
    EXPECT_FALSE(o.Add()) << same;
  }
  // A longer host that merely starts with the taken one is another domain; the empty one is added
  // twice to show that it may repeat.
  for (const char* other : {"portal.a.tests", "", ""}) {
    OrganisationDocument o = Org(other, other);
    EXPECT_TRUE(o.Add()) << other;
  }

  // Add gave this record its id, which lets the check pass over its own stored document.
  a.OwnerName = "A renamed";
  EXPECT_TRUE(a.Update());  // its own unchanged domain
  OrganisationDocument b = Org("B", "portal.b.test");
  ASSERT_TRUE(b.Add());
  // The refused update must not reach the store, hence the reload that still expects the old
  // domain.
  b.CNAME = "portal.a.test";
  auto st = b.Update();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "an org exists with CNAME: portal.a.test, make CNAME unique");
  OrganisationDocument stored;
  ASSERT_TRUE(stored.GetById(b.Id.Hex()));
  EXPECT_EQ(stored.CNAME, "portal.b.test");
}

// A record read before the register or the count changed writes its other members back
// without undoing those changes.
TEST_F(OrganisationStore, UpdateLeavesTheRegisterAndTheCountAsStored) {
  OrganisationDocument o = Org("A");
  o.Apis = {{"Orders", "o1"}};
  o.DeveloperCount = 4;
  ASSERT_TRUE(o.Add());
  // Read while the store holds one entry and a count of 4. The store then moves on to two entries
  // and 5, and this copy empties both in memory; neither difference may be written back.
  OrganisationDocument stale;
  ASSERT_TRUE(stale.GetById(o.Id.Hex()));
  ASSERT_TRUE(o.RegisterApi({"Billing", "b1"}));
  o.IncrementDeveloperCount();
  stale.OwnerName = "renamed";
  stale.Apis.clear();
  stale.DeveloperCount = 0;
  ASSERT_TRUE(stale.Update());
  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(o.Id.Hex()));
  EXPECT_EQ(back.OwnerName, "renamed");
  EXPECT_EQ(record::ToJson(back.Apis), record::ToJson(std::vector<ApiDocument>{
                                           {"Orders", "o1"}, {"Billing", "b1"}}));
  EXPECT_EQ(back.DeveloperCount, 5);

  // A valid id that no document has: updating or deleting it must be an error, not a silent
  // success.
  OrganisationDocument ghost = Org("ghost");
  ghost.Id = record::ObjectId::New();
  EXPECT_FALSE(ghost.Update());
  EXPECT_FALSE(ghost.Delete());
  ASSERT_TRUE(back.Delete());
  EXPECT_FALSE(back.GetById(o.Id.Hex()));
}

TEST_F(OrganisationStore, RegisterEntriesAreAddedRenamedAndRemovedInPlace) {
  OrganisationDocument o = Org("A");
  ASSERT_TRUE(o.Add());  // stored with no register (null)
  // Reads the register from the store at each call, so the checks do not rest on the record in
  // memory.
  auto stored = [&] {
    OrganisationDocument back;
    EXPECT_TRUE(back.GetById(o.Id.Hex()));
    return record::ToJson(back.Apis);
  };
  // Meets a register stored as null, which has to become a list before an entry can be added.
  ASSERT_TRUE(o.RegisterApi({"Orders", "o1"}));
  ASSERT_TRUE(o.RegisterApi({"Billing", "b1"}));
  ASSERT_TRUE(o.RegisterApi({"Orders", "o1"}));     // once only
  ASSERT_TRUE(o.RegisterApi({"Invoices", "b1"}));   // renamed where it stands
  const std::string both = R"([{"api_human_name":"Orders","api_id":"o1"},)"
                           R"({"api_human_name":"Invoices","api_id":"b1"}])";
  EXPECT_EQ(stored(), both);
  // The record that made the calls must hold the same entries in the same order as the store.
  EXPECT_EQ(record::ToJson(o.Apis), both);

  // A stale record renames the entry wherever it stands now.
  OrganisationDocument stale = o;
  // Moves the b1 entry from position 1 to 0 while the stale copy still shows it at 1; a rename
  // that relied on the position in memory would miss it.
  ASSERT_TRUE(o.UnregisterApi("o1"));
  ASSERT_TRUE(stale.RegisterApi({"Bills", "b1"}));
  EXPECT_EQ(stored(), R"([{"api_human_name":"Bills","api_id":"b1"}])");
  ASSERT_TRUE(o.UnregisterApi("b1"));
  // Removing an API that has no entry succeeds and changes nothing.
  ASSERT_TRUE(o.UnregisterApi("never-there"));
  EXPECT_EQ(stored(), "[]");

  OrganisationDocument ghost = Org("ghost");
  ghost.Id = record::ObjectId::New();
  // With no document of this id the add matches nothing, and the lookup that follows ends the call
  // with its error.
  EXPECT_FALSE(ghost.RegisterApi({"x", "x1"}));
}

// Thirty records read at once, each registering its own API: every entry is kept.
TEST_F(OrganisationStore, ConcurrentRegistrationsAreAllKept) {
  OrganisationDocument o = Org("A");
  ASSERT_TRUE(o.Add());
  constexpr int kApis = 30;
  std::vector<OrganisationDocument> readers(kApis);
  // All copies are read before the first writer starts, so each still shows an empty register;
  // writing a whole register back would lose the entries of the others.
  for (auto& r : readers) ASSERT_TRUE(r.GetById(o.Id.Hex()));
  {
    // The inner scope makes the test wait: a jthread joins in its destructor, so the writers have
    // finished before the read below.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kApis; ++i) {
      // The index is captured by value, as the loop goes on changing it while the threads run.
      writers.emplace_back([&, i] {
        EXPECT_TRUE(readers[i].RegisterApi({"api", "id" + std::to_string(i)}));
        if (i % 2 == 0) readers[i].IncrementDeveloperCount();
      });
    }
  }
  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(o.Id.Hex()));
  EXPECT_EQ(back.Apis.size(), static_cast<std::size_t>(kApis));
  // The even indexes from 0 to 28 each added one, which makes 15.
  EXPECT_EQ(back.DeveloperCount, kApis / 2);
}

// The count goes 3, 2, 3, 4 in memory, and the reload checks that the store went along.
TEST_F(OrganisationStore, DeveloperCounter) {
  OrganisationDocument o = Org("A");
  o.DeveloperCount = 3;
  ASSERT_TRUE(o.Add());
  o.DecrementDeveloperCount();
  EXPECT_EQ(o.DeveloperCount, 2);
  o.IncrementDeveloperCount();
  o.IncrementDeveloperCount();
  EXPECT_EQ(o.DeveloperCount, 4);
  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(o.Id.Hex()));
  EXPECT_EQ(back.DeveloperCount, 4);

  // A record that shows 0 makes no change, whatever is stored.
  OrganisationDocument zero = back;
  zero.DeveloperCount = 0;
  zero.DecrementDeveloperCount();
  EXPECT_EQ(zero.DeveloperCount, 0);
  ASSERT_TRUE(back.GetById(o.Id.Hex()));
  EXPECT_EQ(back.DeveloperCount, 4);

  OrganisationDocument ghost = Org("ghost");
  ghost.Id = record::ObjectId::New();
  ghost.DeveloperCount = 5;
  ghost.IncrementDeveloperCount();
  EXPECT_EQ(ghost.DeveloperCount, 5);  // failed: the record keeps its count
}

TEST_F(OrganisationStore, ListsAndCount) {
  // An empty collection counts as 0 and is no failure.
  auto none = CountOrganisations();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  // The four combinations of a domain set or empty with the switch on or off; only the first
  // belongs in the domained list.
  for (auto [cname, on] : {std::pair{"on.test", true}, std::pair{"", true},
                           std::pair{"off.test", false}, std::pair{"", false}}) {
    OrganisationDocument o = Org(cname, cname, on);
    ASSERT_TRUE(o.Add());
  }
  ApiRegister all, domained;
  ASSERT_TRUE(all.GetOrganisations());
  EXPECT_EQ(all.Organisations.size(), 4u);
  ASSERT_TRUE(domained.GetDomainedOrganisations());
  ASSERT_EQ(domained.Organisations.size(), 1u);
  EXPECT_EQ(domained.Organisations[0].CNAME, "on.test");
  EXPECT_EQ(*CountOrganisations(), 4);
}

TEST_F(OrganisationStore, StoredFormKeepsNestedOptions) {
  OrganisationDocument o = Org("A");
  o.Events["key_event"] = {"http://hook", "", true};
  o.OrgOptionsMeta["alternative_enabled"] = true;
  // A number, a string and a null inside a nested array, so that the value types in the free-form
  // options are checked too.
  o.OrgOptionsMeta["nested"] = record::ParseJsonOrThrow(R"({"a":[1,"x",null]})");
  o.UI.HideHelp = true;
  ASSERT_TRUE(o.Add());
  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(o.Id.Hex()));
  // Comparing the JSON text covers the id as well, since Add put the new one into the first
  // record.
  EXPECT_EQ(record::ToJson(back), record::ToJson(o));
}

}  // namespace
}  // namespace orv::dashboard::users
