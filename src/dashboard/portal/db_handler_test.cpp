/*
 * Exercises PortalDBHandler against the document store that the fixture provides, then checks an
 * ownership rule that needs no store. Most cases put developers in place, make one handler call,
 * and compare both the returned status and what a second read finds. A miss has to be told apart
 * from other errors through docstore::IsNotFound, so that distinction is asserted along with the
 * failure itself. Policies are read through a small local record, which shows that the list call
 * works with a type declared by its caller.
 */
#include "dashboard/portal/db_handler.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/dashboard/developer_fixture.hpp"

namespace orv::dashboard::portal {
namespace {

using docstore::Document;

class PortalStore : public testing::PortalStoreTest {};

// Insert takes its record by reference and overwrites Id, so after the call dev.Id and the
// returned hex string name the same stored document. The id set beforehand ends up on no document.
TEST_F(PortalStore, InsertGivesAFreshIdEvenToADocumentThatHadOne) {
  PortalDeveloper dev = PortalDeveloper::New();
  dev.Email = "a@example.com";
  const ObjectId old = ObjectId::New();
  dev.Id = old;
  auto id = PortalDBHandler{}.Insert(dev);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_NE(*id, old.Hex());
  EXPECT_EQ(*id, dev.Id.Hex());
  EXPECT_TRUE(StoredDevelopers({{"_id", old}}).empty());
  ASSERT_EQ(StoredDevelopers({{"_id", dev.Id}}).size(), 1u);
}

// An empty string from Import is still a success: the document was stored, but the record carried
// no id to report. Callers must test the result and not the string.
TEST_F(PortalStore, ImportKeepsTheDocumentsIdAndAnswersEmptyWithoutOne) {
  PortalDeveloper with = PortalDeveloper::New();
  with.Id = ObjectId::New();
  auto id = PortalDBHandler{}.Import(with);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, with.Id.Hex());

  PortalDeveloper without = PortalDeveloper::New();
  without.Email = "no-id@example.com";
  id = PortalDBHandler{}.Import(without);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "");
  EXPECT_EQ(StoredDevelopers({{"email", "no-id@example.com"}}).size(), 1u);
}

TEST_F(PortalStore, GetByIdRefusesMalformedIdsWithoutAQuery) {
  auto dev = NewDeveloper("a@example.com", "org1");
  std::string upper = dev.Id.Hex();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The bad ids have 3, 23 and 25 characters, and the last has the right 24 but ends in "g", which
  // is no hexadecimal digit. The upper-case form itself is well formed and finds the developer
  // further down.
  for (std::string bad :
       {std::string("abc"), upper.substr(0, 23), upper + "a", upper.substr(0, 23) + "g"}) {
    PortalDeveloper into;
    auto st = PortalDBHandler{}.GetById(bad, into);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message, kInvalidObjectId) << bad;
    // A malformed id must not look like a missing document, since callers branch on IsNotFound.
    EXPECT_FALSE(docstore::IsNotFound(st.error()));
  }
  PortalDeveloper found;
  ASSERT_TRUE(PortalDBHandler{}.GetById(upper, found));
  EXPECT_EQ(found.Email, "a@example.com");

  // A well-formed id that no document has is the other kind of failure, and this one does count as
  // not found.
  auto missing = PortalDBHandler{}.GetById(ObjectId::New().Hex(), found);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(docstore::IsNotFound(missing.error()));
}

TEST_F(PortalStore, AMissReturnsNotFoundAndLeavesTheDocumentAsItWas) {
  NewDeveloper("a@example.com", "org1");
  PortalDeveloper into = PortalDeveloper::New();
  into.Email = "before@example.com";
  into.Fields["team"] = "blue";
  // The JSON form serves as a snapshot for comparing the record before and after. It leaves out
  // the password hash and the password history, so those two are outside this check.
  const std::string before = record::ToJson(into);
  auto st = PortalDBHandler{}.GetOneBySearchParam({{"email", "nobody@example.com"}}, into);
  ASSERT_FALSE(st);
  EXPECT_TRUE(docstore::IsNotFound(st.error()));
  EXPECT_EQ(record::ToJson(into), before);

  ASSERT_TRUE(PortalDBHandler{}.GetOneBySearchParam({{"org_id", "org1"}}, into));
  EXPECT_EQ(into.Email, "a@example.com");
  // A hit replaces the record as a whole: the "team" value set before the miss must not survive
  // into the loaded developer.
  EXPECT_TRUE(into.Fields.empty());
}

TEST_F(PortalStore, UpdateReplacesTheWholeDocumentAndDeleteRemovesIt) {
  auto dev = NewDeveloper("a@example.com", "org1");
  dev.Fields = {{"team", "blue"}};
  dev.Email = "b@example.com";
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));
  PortalDeveloper back;
  ASSERT_TRUE(PortalDBHandler{}.GetById(dev.Id.Hex(), back));
  EXPECT_EQ(back.Email, "b@example.com");
  EXPECT_EQ(back.Fields.at("team"), "blue");

  ASSERT_TRUE(PortalDBHandler{}.Delete(dev));
  EXPECT_TRUE(StoredDevelopers().empty());
}

TEST_F(PortalStore, UpdateAndDeleteOfAnUnstoredIdFailAndCreateNothing) {
  NewDeveloper("a@example.com", "org1");
  PortalDeveloper ghost = PortalDeveloper::New();
  ghost.Email = "ghost@example.com";
  // The first pass uses the unset id and the second a fresh one that was never stored. Both must
  // give not found, so Update never acts as an insert.
  for (bool with_id : {false, true}) {
    if (with_id) ghost.Id = ObjectId::New();
    auto up = PortalDBHandler{}.Update(ghost);
    ASSERT_FALSE(up);
    EXPECT_TRUE(docstore::IsNotFound(up.error()));
    auto del = PortalDBHandler{}.Delete(ghost);
    ASSERT_FALSE(del);
    EXPECT_TRUE(docstore::IsNotFound(del.error()));
  }
  EXPECT_EQ(StoredDevelopers().size(), 1u);
}

TEST_F(PortalStore, ListsAreReplacedAndSortedByOneKey) {
  NewDeveloper("b@example.com", "org1");
  NewDeveloper("c@example.com", "org1");
  NewDeveloper("a@example.com", "org1");
  NewDeveloper("z@example.com", "org2");

  // Reduces a list to its e-mails in order, so that one comparison covers both membership and
  // sorting.
  auto emails = [](const PortalDeveloperList& list) {
    std::vector<std::string> out;
    for (const auto& d : list.List) out.push_back(d.Email);
    return out;
  };
  PortalDeveloperList list;
  list.List.push_back(PortalDeveloper::New());  // stale contents go
  ASSERT_TRUE(PortalDBHandler{}.GetListBySearchParam({{"org_id", "org1"}}, list, "email"));
  EXPECT_EQ(emails(list),
            (std::vector<std::string>{"a@example.com", "b@example.com", "c@example.com"}));
  // A leading "-" on the sort key reverses the order. The same list object is reused, so a call
  // that appended would yield six entries here and not three.
  ASSERT_TRUE(PortalDBHandler{}.GetListBySearchParam({{"org_id", "org1"}}, list, "-email"));
  EXPECT_EQ(emails(list),
            (std::vector<std::string>{"c@example.com", "b@example.com", "a@example.com"}));
  ASSERT_TRUE(PortalDBHandler{}.GetListBySearchParam({{"org_id", "none"}}, list));
  EXPECT_TRUE(list.List.empty());
}

// What the node API reads of a stored policy.
struct LivePolicy {
  std::string Name;
  bool Active = false;
};
ORV_RECORD(LivePolicy, (Name, "name"), (Active, "active"));

TEST_F(PortalStore, LivePoliciesIgnoreTheSortKey) {
  auto coll = services::OpenCollection(kPoliciesCollection);
  ASSERT_TRUE(coll);
  // Inserted as b, c, a, d with c inactive, so the filter leaves b, a, d. Sorting by name would
  // give a, b, d, which makes an applied sort key visible.
  for (auto [name, active] : {std::pair{"b", true}, {"c", false}, {"a", true}, {"d", true}}) {
    ASSERT_TRUE((*coll)->InsertOne(Document{{"name", name}, {"active", active}}));
  }
  auto names = [](const std::vector<LivePolicy>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.Name);
    return out;
  };
  std::vector<LivePolicy> plain, sorted;
  ASSERT_TRUE(PortalDBHandler{}.GetLivePolicies({{"active", true}}, plain));
  ASSERT_TRUE(PortalDBHandler{}.GetLivePolicies({{"active", true}}, sorted, "name"));
  EXPECT_EQ(names(plain), (std::vector<std::string>{"b", "a", "d"}));
  EXPECT_EQ(names(sorted), names(plain));
}

// The owner is compared with exact letter case, so "ORG1" is refused for a caller of "org1". The
// literal "IGNORE" is accepted whatever the caller's organisation, while an empty owner is
// refused.
TEST_F(PortalStore, OwnershipTestAcceptsTheCallersOrganisationAndIgnore) {
  users::User caller;
  caller.OrgID = "org1";
  PortalDeveloper dev;
  struct Case {
    std::string owner;
    bool allowed;
  } cases[] = {{"org1", true}, {"IGNORE", true}, {"org2", false}, {"", false}, {"ORG1", false}};
  for (const auto& c : cases) {
    dev.OrgId = c.owner;
    EXPECT_EQ(CheckPortalOwnership(caller, dev), c.allowed) << c.owner;
  }
}

}  // namespace
}  // namespace orv::dashboard::portal
