/*
 * Tests the key-request workflow helper against a fixture that stands in for the gateway and gives
 * access to stored records and web-client notices. The user-name and approval rules run from
 * tables of cases; the other tests store developers, policies and requests, call the helper and
 * then look at what was returned, stored or announced. Stubbed gateway answers decide whether
 * generation succeeds, so they have to be set before the helper is called.
 */
#include "dashboard/portalkeys/key_request_helper.hpp"

#include <gtest/gtest.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "tests/support/dashboard/portalkeys_fixture.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using testing::kOrg;
using testing::kOtherOrg;

// Adds to the fixture a wait for queued mail and a count of stored requests.
class Helper : public testing::PortalKeysTest {
 protected:
  void TearDown() override {
    // Has to come before the base TearDown, so that no mail job still runs while the fixture is
    // being taken down.
    gatewaylink::WaitForEventMails();
    PortalKeysTest::TearDown();
  }
  static std::size_t StoredRequests() { return Stored(portal::kKeyRequestsCollection).size(); }
};

// Needs no fixture, since the name is worked out from the key alone. The cases cover a prefix cut
// off, no prefix and a missing password, which wins over a usable prefix and user.
TEST(HelperRules, BasicAuthUserNameOfAKey) {
  struct Case {
    std::string key_id, password, user, want;
  } cases[] = {
      {std::string(kOrg) + "bob", "pw", "ignored", "bob"},
      {"bob", "pw", "session-user", "session-user"},
      {std::string(kOrg) + "bob", "", "session-user", ""},  // no basic-auth password
  };
  for (const auto& c : cases) {
    keys::KeyData key;
    key.KeyId = c.key_id;
    key.Data.BasicAuthData.Password = c.password;
    key.Data.BasicAuthData.User = c.user;
    EXPECT_EQ(KeyRequestHelper{}.GetBAUSername(key, kOrg), c.want) << c.key_id;
  }
}

// Covers approval of a selection first, then the entries made from the same kinds of id: listed,
// unlisted and unknown.
TEST_F(Helper, ApprovalOfAMultiSelection) {
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string p1 = StorePolicyFor("p1", {"plain"});
  const std::string p2 = StorePolicyFor("p2", {"plain"});
  const std::string unlisted = StorePolicyFor("unlisted", {"plain"});
  // Varies just the two settings that matter for approval; Override says whether the entry's own
  // setting replaces the portal flag.
  auto entry = [](const std::string& policy, bool override, bool approval) {
    APIDescription e{.PolicyID = policy};
    e.Config.Override = override;
    e.Config.RequireKeyApproval = approval;
    return e;
  };
  struct Case {
    std::string name;
    bool portal_flag;
    APIDescription first, second;
    std::vector<std::string> ids;
    bool want;
  } cases[] = {
      {"flag on, second does not override",
       true,
       entry(p1, true, false),
       entry(p2, false, false),
       {p1, p2},
       true},
      {"flag off, second overrides with approval",
       false,
       entry(p1, false, false),
       entry(p2, true, true),
       {p1, p2},
       true},
      {"flag on, every entry overrides without",
       true,
       entry(p1, true, false),
       entry(p2, true, false),
       {p1, p2},
       false},
      {"flag off, a policy without entry",
       false,
       entry(p1, false, false),
       entry(p2, false, false),
       {unlisted},
       false},
      {"an id that is neither entry nor policy",
       false,
       entry(p1, false, false),
       entry(p2, false, false),
       {record::ObjectId::New().Hex()},
       true},
  };
  // The catalogue holds both entries in every case, and ids picks what is selected. In the last
  // two cases neither entry is selected: an existing policy without an entry follows the rules to
  // false, while an id with no policy forces true.
  for (const auto& c : cases) {
    ApiCatalogue catalogue;
    catalogue.OrgId = std::string(kOrg);
    catalogue.APIS = {c.first, c.second};
    EXPECT_EQ(IsKeyApprovalRequiredForMultiSelection(c.portal_flag, catalogue, c.ids), c.want)
        << c.name;
  }

  ApiCatalogue catalogue;
  catalogue.OrgId = std::string(kOrg);
  catalogue.APIS = {{.Name = "first", .PolicyID = p1}};
  // Three ids give two entries: the random one is dropped and order is kept. The entry for p1 was
  // stored without an auth type, so "authToken" must come from its API. The second entry is named
  // after its policy, as the catalogue does not list it.
  auto entries = PoliciesToCatalogues(catalogue, {p1, record::ObjectId::New().Hex(), unlisted});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "first");
  EXPECT_EQ(entries[0].AuthType, "authToken");
  EXPECT_EQ(entries[1].Name, "unlisted");
}

// Builds three near misses, each wrong in one condition of the query, before adding the request
// that meets them all.
TEST_F(Helper, AlreadyRequestedCountsOnlyOpenRequestsOfTheDeveloper) {
  auto dev = StoreDeveloper("ann@example.com");
  auto other = StoreDeveloper("bob@example.com");
  const std::string policy = record::ObjectId::New().Hex();
  auto store = [&](const portal::PortalDeveloper& by, std::string org, bool approved) {
    KeyRequest r = RequestFor(by, {});
    r.OrgId = std::move(org);
    r.ForPlan = policy;
    r.Approved = approved;
    // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves the
    // lambda, not the test.
    ASSERT_TRUE(portal::PortalDBHandler{}.Insert(r));
  };
  // In turn: already approved, another developer's, another organisation's. None of them may count
  // as an open request.
  store(dev, std::string(kOrg), true);
  store(other, std::string(kOrg), false);
  store(dev, std::string(kOtherOrg), false);
  EXPECT_FALSE(KeyRequestHelper{}.KeyForPolicyAlreadyRequestedForUser(dev, policy));
  store(dev, std::string(kOrg), false);
  EXPECT_TRUE(KeyRequestHelper{}.KeyForPolicyAlreadyRequestedForUser(dev, policy));

  // Any value will do here, because the check asks whether the policy is a key of Subscriptions.
  dev.Subscriptions[policy] = "k1";
  EXPECT_TRUE(KeyRequestHelper{}.KeyForPolicyAlreadyExistsForUser(policy, dev));
  EXPECT_FALSE(KeyRequestHelper{}.KeyForPolicyAlreadyExistsForUser("other", dev));
}

// Runs one request without a stored record, one that succeeds and one the gateway refuses, and
// compares the approval in memory with the stored one.
TEST_F(Helper, GenerateAndSaveStoresTheApprovalOnlyForAStoredRequestThatGotItsKey) {
  StoreCatalogue({});
  StoreApiWith("plain", [](apis::ApiDefinition& a) { a.APIDefinition.UseStandardAuth = true; });
  const std::string policy = StorePolicyFor("p", {"plain"});
  auto dev = StoreDeveloper("ann@example.com");
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"k1"})"});

  // Never inserted, so it has no id: the key is made and the object is approved, yet the
  // collection stays empty.
  KeyRequest unsaved = RequestFor(dev, {policy});
  ASSERT_TRUE(KeyRequestHelper{}.GenerateAndSaveToken(unsaved));
  EXPECT_TRUE(unsaved.Approved);
  EXPECT_EQ(StoredRequests(), 0u);

  // Names its policy through ForPlan alone, to show that the stored record comes back with
  // apply_policies filled in as well as approved.
  KeyRequest saved = RequestFor(dev, {});
  saved.ForPlan = policy;
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(saved));
  ASSERT_TRUE(KeyRequestHelper{}.GenerateAndSaveToken(saved));
  KeyRequest back;
  ASSERT_TRUE(portal::PortalDBHandler{}.GetById(saved.Id.Hex(), back));
  EXPECT_TRUE(back.Approved);
  EXPECT_EQ(back.ApplyPolicies, std::vector<std::string>{policy});

  // From here on the gateway answers key creation with a failure, so the next request must not be
  // stored as approved.
  gateway_.On("POST", "/orv/keys/create", {.status = 500, .body = R"({"message":"full"})"});
  KeyRequest failing = RequestFor(dev, {policy});
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(failing));
  ASSERT_FALSE(KeyRequestHelper{}.GenerateAndSaveToken(failing));
  // back still holds the approved request read above, so the false below can only come from this
  // read.
  ASSERT_TRUE(portal::PortalDBHandler{}.GetById(failing.Id.Hex(), back));
  EXPECT_FALSE(back.Approved);

  KeyRequest no_client = RequestFor(dev, {policy});
  auto client = KeyRequestHelper{}.GenerateAndSaveOAuthClient(no_client);
  ASSERT_FALSE(client);
  // The fixed text is expected, whatever made the generation fail.
  EXPECT_EQ(client.error().message, "unable to generate oauth client");
}

// Developer and request are put in different organisations on purpose: both notices must carry the
// developer's. They are compared as a list, so their order counts too.
TEST_F(Helper, DecisionsAreAnnouncedToTheDevelopersOrganisation) {
  auto dev = StoreDeveloper("ann@example.com", kOtherOrg);
  KeyRequest r = RequestFor(dev, {});
  r.OrgId = std::string(kOrg);
  KeyRequestHelper{}.EmitKeyRequestRejected(dev, r);
  KeyRequestHelper{}.EmitKeyRequestApproved(dev, r);
  EXPECT_EQ(UINotices(), (std::vector<std::string>{
                             "info|Key request rejected: ann@example.com|" + std::string(kOtherOrg),
                             "info|Key approved: ann@example.com|" + std::string(kOtherOrg)}));
}

TEST_F(Helper, HmacSecretOfANewKey) {
  gateway_.On("GET", "/orv/keys/k1", {.body = R"({"hmac_string":"shh"})"});
  EXPECT_EQ(GetHMACSecretForNewKey("k1").value_or("?"), "shh");
  // No answer is set up for k2, so the read fails and the fixed message is returned.
  auto missing = GetHMACSecretForNewKey("k2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to get key data");
  // The last request is the one for k2; its empty api_id shows that the key was looked up without
  // naming an API.
  EXPECT_EQ(gateway_.Requests().back().Query(), "api_id=");
}

// An empty policy is refused by both methods, with different messages; one access right is enough
// to satisfy them.
TEST_F(Helper, PolicyValidityAndItsFirstApi) {
  keys::Policy empty;
  EXPECT_EQ(KeyRequestHelper{}.IsPolicyValid(empty).error().message,
            "This policy is not valid: No access rights set");
  EXPECT_EQ(KeyRequestHelper{}.GetAPIIDFromAccessRights(empty).error().message,
            "Access rights is empty!");
  keys::Policy one;
  one.AccessRights["a1"].APIID = "a1";
  EXPECT_TRUE(KeyRequestHelper{}.IsPolicyValid(one));
  EXPECT_EQ(KeyRequestHelper{}.GetAPIIDFromAccessRights(one).value_or(""), "a1");
}

}  // namespace
}  // namespace orv::dashboard::portalkeys
