/*
 * Sends requests through the API as a member of one organisation and checks how the installed
 * ownership checks answer for policies and developers of that organisation, of another one, and
 * for ids that match nothing. The fixture stores one policy per organisation, and the test adds a
 * developer subscribed to each. The table then pairs them up and compares status and message.
 */
#include "dashboard/keys/api/ownership_checks.hpp"

#include <gtest/gtest.h>

#include "dashboard/access/api_auth.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"

namespace orv::dashboard::keys::api {
namespace {

class PolicyAndDeveloperOwnership : public access::testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Configure([](config::Config& c) { c.EnableOwnership = true; });
    BuildRoutes();
    // The checks are set through free functions and so outlive a fixture object; resetting here
    // and in TearDown keeps one test's checks from reaching the next.
    access::ResetOwnershipChecks();
    InstallOwnershipChecks();
    org_ = NewOrg();
    other_org_ = NewOrg();
    user_ = Member("owner@example.com", org_, {{"portal", "write"}});
    mine_ = StoredPolicy(org_, "mine");
    theirs_ = StoredPolicy(other_org_, "theirs");
  }
  void TearDown() override {
    access::ResetOwnershipChecks();
    ChainTest::TearDown();
  }
  // A stored policy over one API of the organisation; its id.
  static std::string StoredPolicy(const std::string& org, const std::string& api_id) {
    apis::ApiDefinition api;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = org;
    EXPECT_TRUE(api.InsertWithID());
    Policy p;
    p.Name = api_id;
    p.OrgID = org;
    p.AccessRights[api_id].APIID = api_id;
    // A failed insert gives an empty id here without failing the test at this point.
    return portal::PortalDBHandler{}.Insert(p).value_or("");
  }
  // Stores a developer with a single subscription; the policy behind it is what the developer's
  // ownership is decided by.
  static std::string Developer(const std::string& org, const std::string& policy_id) {
    auto dev = portal::PortalDeveloper::New();
    dev.OrgId = org;
    dev.Subscriptions[policy_id] = "key1";
    return portal::PortalDBHandler{}.Insert(dev).value_or("");
  }
  access::testing::Answer Get(const std::string& developer, const std::string& policy) {
    return Api(user_.AccessKey, "GET", "/portal/developers/" + developer + "/k1/" + policy);
  }

  std::string org_, other_org_, mine_, theirs_;
  users::User user_;
};

TEST_F(PolicyAndDeveloperOwnership, DecidedByTheStoredRecords) {
  const std::string my_dev = Developer(org_, mine_);
  const std::string their_dev = Developer(other_org_, theirs_);
  // A freshly generated id is well formed but belongs to no stored record, unlike "short" below,
  // which is no object id at all; both get the same answer.
  const std::string missing = record::ObjectId::New().Hex();
  struct Case {
    std::string developer, policy;
    int status;
    std::string message;
  } cases[] = {
      {my_dev, mine_, 200, "ChangePortalDeveloperKeyPolicy"},
      {my_dev, missing, 400, "Policy not found"},
      {my_dev, "short", 400, "Policy not found"},
      {my_dev, theirs_, 401, "Do not have access to any of policy APIs"},
      {missing, mine_, 400, "Developer not found"},
      {their_dev, mine_, 401, "Do not have access to any of subscription policies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.developer + " " + c.policy);
    auto a = Get(c.developer, c.policy);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.json.value("Message", ""), c.message);
  }
}

}  // namespace
}  // namespace orv::dashboard::keys::api
