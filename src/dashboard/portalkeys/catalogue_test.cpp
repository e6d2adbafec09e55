/*
 * Exercises the computed catalogue members against policies and API definitions placed in the
 * store. Each test stores its APIs, then policies that name them, and builds the catalogue or
 * entry list in memory from the returned policy ids; the catalogue itself is not stored. The cases
 * centre on policies and APIs that are missing or belong to another organisation, where the result
 * must change without the operation failing.
 */
#include "dashboard/portalkeys/catalogue.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/portalkeys_fixture.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;
using testing::kOrg;
using testing::kOtherOrg;

class Catalogue : public testing::PortalKeysTest {
 protected:
  static users::User UserOf(std::string_view org) {
    users::User u;
    u.Id = record::ObjectId::New();
    u.OrgID = std::string(org);
    u.Active = true;
    return u;
  }
  // Sets the two flags to opposite values, so an API closed to keyless access still has a way to
  // authenticate.
  static void Keyless(const std::string& id, bool keyless, std::string_view org = kOrg) {
    StoreApiWith(
        id,
        [keyless](apis::ApiDefinition& a) {
          a.APIDefinition.UseKeylessAccess = keyless;
          a.APIDefinition.UseStandardAuth = !keyless;
        },
        org);
  }
};

TEST_F(Catalogue, KeylessWhenEveryApiOfThePolicyIsKeyless) {
  Keyless("open1", true);
  Keyless("open2", true);
  Keyless("closed", false);
  Keyless("elsewhere", true, kOtherOrg);
  struct Case {
    std::string name;
    std::vector<std::string> apis;
    // `stored` is the opposite of `want` wherever the refresh has to change the entry, so a
    // refresh that did nothing would fail. In the last case both are true because the stored
    // answer must survive.
    bool stored, want;
  } cases[] = {
      {"all keyless", {"open1", "open2"}, false, true},
      {"one needs a key", {"open1", "closed"}, true, false},
      {"one not stored", {"open1", "gone"}, true, false},
      {"one of another organisation", {"open1", "elsewhere"}, true, false},
      {"no access rights keeps the stored answer", {}, true, true},
  };
  ApiCatalogue catalogue;
  catalogue.OrgId = std::string(kOrg);
  for (const auto& c : cases) {
    catalogue.APIS.push_back(
        {.Name = c.name, .PolicyID = StorePolicyFor(c.name, c.apis), .IsKeyless = c.stored});
  }
  Json shown = record::ParseJson(catalogue.MarshalJSON()).value_or(Json());
  // Stops the test on a wrong size, as the loop below indexes both lists in step.
  ASSERT_EQ(shown["apis"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown["apis"][i]["is_keyless"], cases[i].want) << cases[i].name;
    // The key must be absent from the entry's JSON, not merely present with a default value.
    EXPECT_FALSE(shown["apis"][i].contains("use_certificate"));
  }
  EXPECT_EQ(shown["apis"][0]["auth_type"], "keyless");
  EXPECT_EQ(shown["org_id"], kOrg);
}

TEST_F(Catalogue, DeletedPolicyReadsOtherButTheEntryKeepsItsStoredType) {
  StoreApiWith("b", [](apis::ApiDefinition& a) { a.APIDefinition.UseBasicAuth = true; });
  ApiCatalogue catalogue;
  catalogue.OrgId = std::string(kOrg);
  // No policy gives the type "x", so reading "ba" later proves that the stored value was replaced.
  catalogue.APIS = {{.Name = "live", .PolicyID = StorePolicyFor("live", {"b"}), .AuthType = "x"},
                    {.Name = "gone", .PolicyID = record::ObjectId::New().Hex(), .AuthType = "jwt"}};
  EXPECT_EQ(record::ParseJsonOrThrow(EntryJSON(catalogue.APIS[0]))["auth_type"], "ba");
  // This has to run before CalculateFields, which overwrites the stored "jwt" with "other".
  EXPECT_EQ(record::ParseJsonOrThrow(EntryJSON(catalogue.APIS[1]))["auth_type"], "jwt");
  catalogue.CalculateFields();
  EXPECT_EQ(catalogue.APIS[0].AuthType, "ba");
  EXPECT_EQ(catalogue.APIS[1].AuthType, "other");
  Json shown = record::ParseJson(catalogue.MarshalJSON()).value_or(Json());
  // EntryJSON finds no policy here either, but the entry it copies already says "other" by now, so
  // "jwt" does not come back.
  EXPECT_EQ(shown["apis"][1]["auth_type"], "other");

  auto auth = GetAuthMethodFromCatalogueEntries(catalogue.APIS[1].PolicyID);
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().message, kNoPolicyFound);
  // The id has 23 characters, one short of an ObjectId's 24, so it is malformed rather than just
  // unknown; the message is the same.
  EXPECT_EQ(GetAuthMethodFromCatalogueEntries("0123456789abcdef0123456").error().message,
            kNoPolicyFound);
}

TEST_F(Catalogue, EntryByPolicyOnlyStandsInForPoliciesOfItsOrganisation) {
  Keyless("plain", false);
  const std::string listed = StorePolicyFor("listed", {"plain"});
  const std::string unlisted = StorePolicyFor("unlisted", {"plain"});
  const std::string foreign = StorePolicyFor("foreign", {"plain"}, kOtherOrg);
  ApiCatalogue catalogue;
  catalogue.OrgId = std::string(kOrg);
  catalogue.APIS = {{.Name = "Listed API", .ShortDescription = "s", .PolicyID = listed}};

  EXPECT_EQ(catalogue.APIDescriptionByPolicy(listed)->ShortDescription, "s");
  auto stand_in = catalogue.APIDescriptionByPolicy(unlisted);
  ASSERT_TRUE(stand_in);
  EXPECT_EQ(stand_in->Name, "unlisted");
  EXPECT_EQ(stand_in->PolicyID, unlisted);
  EXPECT_TRUE(stand_in->ShortDescription.empty());
  // The foreign policy does exist, but in another organisation, and the fresh id exists nowhere;
  // both must give no entry.
  EXPECT_FALSE(catalogue.APIDescriptionByPolicy(foreign));
  EXPECT_FALSE(catalogue.APIDescriptionByPolicy(record::ObjectId::New().Hex()));
}

TEST_F(Catalogue, FilterKeepsOwnedAndVanishedPolicies) {
  Keyless("mine", false);
  Keyless("theirs", false, kOtherOrg);
  // The first two policies are stored in the same way and differ in the organisation of their API,
  // which is what decides ownership here. The third id is freshly made and has no policy.
  const APIDescriptionList entries = {
      {.Name = "owned", .PolicyID = StorePolicyFor("owned", {"mine"})},
      {.Name = "not owned", .PolicyID = StorePolicyFor("not owned", {"theirs"})},
      {.Name = "vanished", .PolicyID = record::ObjectId::New().Hex()}};
  const users::User user = UserOf(kOrg);
  auto names = [](const APIDescriptionList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.Name);
    return out;
  };
  // The filter reads the setting on each call, so the same entries and user serve for both states
  // of it.
  Configure([](config::Config& c) { c.EnableOwnership = false; });
  EXPECT_EQ(names(FilterCatalogueEntries(entries, user)).size(), 3u);
  Configure([](config::Config& c) { c.EnableOwnership = true; });
  // Comparing whole lists also checks that the kept entries stay in their original order.
  EXPECT_EQ(names(FilterCatalogueEntries(entries, user)),
            (std::vector<std::string>{"owned", "vanished"}));
}

}  // namespace
}  // namespace orv::dashboard::portalkeys
