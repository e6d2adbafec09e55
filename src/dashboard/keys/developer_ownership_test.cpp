/*
 * Checks IsOwnedBy against policies really stored for two organisations, plus ids that resolve to
 * nothing. One table of subscription sets runs with ownership on and then off, and the user
 * belongs to the first organisation throughout.
 */
#include "dashboard/keys/developer_ownership.hpp"

#include "dashboard/keys/policy.hpp"

#include <gtest/gtest.h>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::keys {
namespace {

constexpr std::string_view kDeveloperOrg = "5e9d9544a1dcd60001d0ed30";
constexpr std::string_view kOtherDeveloperOrg = "5e9d9544a1dcd60001d0ed31";

class DeveloperOwnership : public users::testing::StoreTest {
 protected:
  // A stored policy over one API of the organisation; its id.
  static std::string StoredPolicy(std::string_view org, const std::string& api_id) {
    // The API goes in before the policy whose access right names it, under the same organisation
    // and with the same id.
    apis::ApiDefinition api;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = std::string(org);
    EXPECT_TRUE(api.InsertWithID());
    Policy p;
    p.Name = api_id;
    p.OrgID = std::string(org);
    p.AccessRights[api_id].APIID = api_id;
    auto id = portal::PortalDBHandler{}.Insert(p);
    EXPECT_TRUE(id);
    return id ? *id : "";
  }
};

TEST_F(DeveloperOwnership, DecidedBySubscribedPolicies) {
  const std::string mine = StoredPolicy(kDeveloperOrg, "mine");
  const std::string theirs = StoredPolicy(kOtherDeveloperOrg, "theirs");
  // A well-formed id that is never inserted, so it stands for a policy that has been deleted.
  const std::string gone = record::ObjectId::New().Hex();
  users::User user;
  user.Id = record::ObjectId::New();
  user.OrgID = std::string(kDeveloperOrg);

  struct Case {
    const char* name;
    std::vector<std::string> subscriptions;
    bool owned;
  } cases[] = {
      {"no subscriptions", {}, true},
      {"one owned policy among others", {theirs, mine}, true},
      {"only another organisation's policy", {theirs}, false},
      {"another's policy beside a missing one", {theirs, gone}, false},
      {"only missing policies", {gone, "not-an-id"}, true},
  };
  // With ownership off every case must pass, so the table's `owned` only decides the outcome while
  // it is on.
  for (bool ownership : {true, false}) {
    Configure([&](config::Config& c) { c.EnableOwnership = ownership; });
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownership ? " (ownership on)" : " (ownership off)"));
      portal::PortalDeveloper dev = portal::PortalDeveloper::New();
      dev.OrgId = std::string(kDeveloperOrg);
      // The map is keyed by policy id. IsOwnedBy reads only that key, so one fixed value does for
      // all subscriptions.
      for (const auto& id : c.subscriptions) dev.Subscriptions[id] = "key1";
      auto st = IsOwnedBy(dev, user);
      if (c.owned || !ownership) {
        EXPECT_TRUE(st);
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, kNoSubscriptionPolicyAccess);
      }
    }
  }
}

}  // namespace
}  // namespace orv::dashboard::keys
