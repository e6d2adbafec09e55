/*
 * Runs CanResetPassword over a table of users, setting the global configuration anew for each row
 * before asking.
 */
#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/access/permissions.hpp"

namespace orv::dashboard::access {
namespace {

TEST(CanResetPassword, ByRightOrganisationOrAdminSetting) {
  struct Case {
    UserPermissionObject rights;
    std::string org;
    bool allow_admin;
    bool want;
  };
  // With an organisation, "ResetPassword" passes at "admin" but not at "read", and "IsAdmin"
  // passes just while the setting is on; a user with no organisation passes without rights.
  const Case cases[] = {
      {{{"ResetPassword", "admin"}}, "org1", false, true},
      {{{"ResetPassword", "read"}}, "org1", true, false},
      {{}, "", false, true},
      {{{"IsAdmin", "admin"}}, "org1", true, true},
      {{{"IsAdmin", "admin"}}, "org1", false, false},
      {{{"users", "admin"}}, "org1", true, false},
  };
  for (const auto& c : cases) {
    // Set for every row, so none depends on the row before.
    config::SetGlobal(
        [&](config::Config& conf) { conf.Security.AllowAdminResetPassword = c.allow_admin; });
    users::User u;
    u.Rights = c.rights;
    u.OrgID = c.org;
    EXPECT_EQ(CanResetPassword(u), c.want)
        << record::ToJson(c.rights) << " org '" << c.org << "' allow " << c.allow_admin;
  }
}

}  // namespace
}  // namespace orv::dashboard::access
