/*
 * Checks which permission groups CreateViewAllowance reports for ordinary users, administrators
 * and members of a user group. WithRights builds the user in memory, and the result is read as a
 * map from group name to bool. Only the group case stores a record first, since a member's rights
 * are found through GroupID.
 */
#include "dashboard/access/view_allowance.hpp"

#include <gtest/gtest.h>

#include "dashboard/users/user_group.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::access {
namespace {

using Allowance = std::map<std::string, bool>;

class ViewAllowance : public users::testing::StoreTest {};

// The default organisation must not be empty: an administrator without one gets ResetPassword, so
// the plain administrator case would see 17 groups, not 16.
users::User WithRights(config::UserPermissionObject rights,
                       std::string org = "5f0000000000000000000001") {
  users::User user;
  user.OrgID = std::move(org);
  user.Rights = std::move(rights);
  return user;
}

TEST_F(ViewAllowance, OrdinaryUsersSeeWhatTheyHoldAtReadWriteOrAdmin) {
  EXPECT_EQ(
      CreateViewAllowance(WithRights({{"apis", "write"}, {"keys", "deny"}, {"analytics", "read"}})),
      (Allowance{{"apis", true}, {"analytics", true}}));
  // IsAdmin at read does not make an administrator; it is listed like another right. A group held
  // at none is left out rather than set to false.
  EXPECT_EQ(
      CreateViewAllowance(WithRights({{"users", "admin"}, {"log", "none"}, {"IsAdmin", "read"}})),
      (Allowance{{"users", true}, {"IsAdmin", true}}));
  EXPECT_EQ(CreateViewAllowance(WithRights({})), Allowance{});
}

TEST_F(ViewAllowance, AdministratorsGetEveryGroupUnlessDenied) {
  // ResetPassword: its own right, no organisation, or the administrator switch.
  struct Case {
    std::string name;
    config::UserPermissionObject rights;
    std::string org;
    bool admin_reset;
    bool reset_listed;
  };
  const std::vector<Case> cases = {
      {"plain administrator", {{"IsAdmin", "admin"}}, "5f0000000000000000000001", false, false},
      {"administrator switch", {{"IsAdmin", "admin"}}, "5f0000000000000000000001", true, true},
      {"own right",
       {{"IsAdmin", "admin"}, {"ResetPassword", "admin"}},
       "5f0000000000000000000001",
       false,
       true},
      {"no organisation", {{"IsAdmin", "admin"}}, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure([&](config::Config& conf) { conf.Security.AllowAdminResetPassword = c.admin_reset; });
    auto allowed = CreateViewAllowance(WithRights(c.rights, c.org));
    // ResetPassword is the only group whose presence varies between the cases, hence 16 without it
    // and 17 with it.
    EXPECT_EQ(allowed.size(), c.reset_listed ? 17u : 16u);
    EXPECT_EQ(allowed.contains("ResetPassword"), c.reset_listed);
    for (auto name : PermissionGroups) {
      if (name != "ResetPassword") {
        EXPECT_TRUE(allowed.at(std::string(name))) << name;
      }
    }
  }

  // For an administrator a denied group stays in the map as false, while a group missing from the
  // rights, such as certs, is true.
  auto denied =
      CreateViewAllowance(WithRights({{"IsAdmin", "admin"}, {"keys", "deny"}, {"apis", "read"}}));
  EXPECT_FALSE(denied.at("keys"));
  EXPECT_TRUE(denied.at("apis"));
  EXPECT_TRUE(denied.at("certs"));
}

TEST_F(ViewAllowance, GroupMembersSeeTheGroupsRightsAndNothingWhenTheGroupIsGone) {
  users::UserGroup group;
  group.Id = record::ObjectId::New();
  group.OrgID = "5f0000000000000000000001";
  group.Active = true;
  group.Rights = {{"portal", "read"}, {"IsAdmin", "admin"}};
  ASSERT_TRUE(group.Add());

  auto member = WithRights({{"apis", "admin"}});
  member.GroupID = group.Id.Hex();
  // A member is never an administrator: the group's rights count as an ordinary user's.
  EXPECT_EQ(CreateViewAllowance(member), (Allowance{{"IsAdmin", true}, {"portal", true}}));
  // No stored group has this new id, and the member's own apis right does not step in, so the map
  // is empty.
  member.GroupID = record::ObjectId::New().Hex();
  EXPECT_EQ(CreateViewAllowance(member), Allowance{});
}

}  // namespace
}  // namespace orv::dashboard::access
