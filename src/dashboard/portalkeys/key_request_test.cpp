/*
 * Tests the check, the ownership filter and the JSON form of a key request against stored APIs,
 * policies, developers and a catalogue. Each test stores its references first, because the request
 * holds just ids that are resolved when a method is called. Expected errors are compared by
 * message, so changing a text breaks these tests.
 */
#include "dashboard/portalkeys/key_request.hpp"

#include <gtest/gtest.h>

#include "tests/support/dashboard/portalkeys_fixture.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;
using testing::kOrg;
using testing::kOtherOrg;

class KeyRequests : public testing::PortalKeysTest {};

// Pairs an accepted request with refused ones for both forms. Rows with a version leave for_api
// empty and rows without one leave the policies empty, so each result comes from one branch of
// validate.
TEST_F(KeyRequests, ValidateRefusesKeylessApisAndUnknownReferences) {
  StoreApiWith("open", [](apis::ApiDefinition& a) { a.APIDefinition.UseKeylessAccess = true; });
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string open = StorePolicyFor("open", {"open"});
  const std::string plain = StorePolicyFor("plain", {"plain"});
  struct Case {
    std::string name, version, for_api;
    std::vector<std::string> policies;
    std::string error;  // empty: accepted
  } cases[] = {
      {"v2 with a token policy", "v2", "", {plain}, ""},
      {"v2 with a keyless policy",
       "v2",
       "",
       {plain, open},
       std::string(portal::kErrKeyRequestForKeyLessAPI)},
      {"v2 with a vanished policy", "v2", "", {record::ObjectId::New().Hex()}, "No policy found!"},
      {"legacy for a token API", "", "plain", {}, ""},
      {"legacy for a keyless API",
       "",
       "open",
       {},
       std::string(portal::kErrKeyRequestForKeyLessAPI)},
      {"legacy for an unknown API", "", "nope", {}, std::string(portal::kErrKeyRequestAPINotFound)},
  };
  for (const auto& c : cases) {
    KeyRequest r;
    r.OrgId = std::string(kOrg);
    r.Version = c.version;
    r.ForAPI = c.for_api;
    r.ApplyPolicies = c.policies;
    auto st = r.validate();
    // An empty expected error stands for success, so this catches a wrong acceptance as well as a
    // wrong refusal; the message is compared only after a refusal.
    EXPECT_EQ(st.has_value(), c.error.empty()) << c.name;
    if (!st) {
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

// The two policies differ in the organisation of their API, and the user belongs to the first one.
TEST_F(KeyRequests, OwnershipFollowsTheRequestedPolicies) {
  StoreApiWith("mine", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  StoreApiWith(
      "theirs", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; }, kOtherOrg);
  const std::string owned = StorePolicyFor("owned", {"mine"});
  const std::string foreign = StorePolicyFor("foreign", {"theirs"});
  users::User user;
  user.Id = record::ObjectId::New();
  user.OrgID = std::string(kOrg);
  user.Active = true;

  auto request = [](std::vector<std::string> policies, std::string plan = "") {
    KeyRequest r;
    r.ApplyPolicies = std::move(policies);
    r.ForPlan = std::move(plan);
    return r;
  };
  KeyRequestList list;
  // In order: a foreign policy, an owned one given as legacy plan, a policy that does not exist,
  // and a mix of foreign and owned.
  list.List = {request({foreign}), request({}, owned), request({record::ObjectId::New().Hex()}),
               request({foreign, owned})};
  // With ownership off nothing is looked up, so even the request with the unknown policy is kept:
  // 4 of 4.
  Configure([](config::Config& c) { c.EnableOwnership = false; });
  EXPECT_EQ(list.Filter(user).size(), 4u);

  Configure([](config::Config& c) { c.EnableOwnership = true; });
  // Leaves the second and fourth requests, in their original order. The fourth passes because one
  // owned policy outweighs the foreign one.
  auto kept = list.Filter(user);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ForPlan, owned);  // the legacy plan counts when apply_policies is empty
  EXPECT_EQ(kept[1].ApplyPolicies.size(), 2u);
  auto refused = list.List[2].IsOwnedBy(user);  // its policy no longer exists
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoSubscriptionPolicyAccess);
}

TEST_F(KeyRequests, JsonFormAddsDeveloperAndCatalogueEntriesWithoutSecrets) {
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string listed = StorePolicyFor("listed", {"plain"});
  const std::string unlisted = StorePolicyFor("unlisted", {"plain"});
  // The stored auth type is deliberately wrong, so that the output shows whether it is worked out
  // again from the API.
  StoreCatalogue({{.Name = "Listed", .PolicyID = listed, .AuthType = "stale"}});
  auto dev = StoreDeveloper("ann@example.com");
  // Puts a secret into the stored developer, so the search for it in the JSON below has something
  // to find if it leaked.
  dev.OauthClients[listed].push_back({.ClientID = "c1", .ClientSecret = "client-s3cret"});
  ASSERT_TRUE(portal::PortalDBHandler{}.Update(dev));

  KeyRequest r = RequestFor(dev, {listed, unlisted});
  // Text that does not parse becomes a null value, which makes the comparisons below fail.
  Json shown = record::ParseJson(r.MarshalJSON()).value_or(Json());
  EXPECT_EQ(shown["for_plan"], listed);
  EXPECT_EQ(shown["portal_developer"]["email"], "ann@example.com");
  EXPECT_FALSE(shown["portal_developer"].contains("password"));
  EXPECT_EQ(r.MarshalJSON().find("client-s3cret"), std::string::npos);
  // Two policies but one catalogue entry: the unlisted policy adds nothing to the array, not even
  // a null.
  ASSERT_EQ(shown["catalogues"].size(), 1u);
  EXPECT_EQ(shown["catalogues"][0]["name"], "Listed");
  EXPECT_EQ(shown["catalogues"][0]["auth_type"], "authToken");
  EXPECT_TRUE(shown["catalogue_entry"].is_null());  // the last policy has no entry

  // Another organisation's developer, or none, is an empty record.
  KeyRequest foreign = RequestFor(dev, {unlisted});
  // The developer exists, but the look-up also asks for the request's organisation, so the e-mail
  // comes out empty.
  foreign.OrgId = std::string(kOtherOrg);
  Json other = record::ParseJson(foreign.MarshalJSON()).value_or(Json());
  EXPECT_EQ(other["portal_developer"]["email"], "");
  // No entry was found for the policy, so the value is null and not an empty array.
  EXPECT_TRUE(other["catalogues"].is_null());
}

}  // namespace
}  // namespace orv::dashboard::portalkeys
