/*
 * Checks the two permission-map rules by calling them directly on maps built in place. Grants by a
 * caller who is no administrator run through a table, and one last call makes the caller an
 * administrator. The second test walks a wanted ResetPassword level that is missing, equal to the
 * stored one, newly raised, and absent on both sides.
 */
#include "dashboard/users/rights.hpp"

#include <gtest/gtest.h>

#include "lib/record/json.hpp"

namespace orv::dashboard::users {
namespace {

TEST(CheckGrant, NoLevelAboveTheCallersOwn) {
  const UserPermissionObject caller{{"apis", "write"}, {"users", "write"}, {"keys", "read"}};
  struct Case {
    UserPermissionObject before, wanted;
    bool allowed;
  };
  // Each row is judged against the caller above: keys is held at read, so {} to keys write is
  // refused, and analytics is not held, so even read is refused.
  const Case cases[] = {
      {{}, {{"apis", "write"}, {"keys", "read"}}, true},
      {{}, {{"apis", "read"}}, true},
      {{}, {{"apis", "admin"}}, false},
      {{}, {{"keys", "write"}}, false},
      {{}, {{"analytics", "read"}}, false},
      {{}, {{"IsAdmin", "admin"}}, false},
      {{}, {{"IsAdmin", "read"}}, false},
      // What the target already has may stay, even beyond the caller's own rights.
      {{{"IsAdmin", "admin"}, {"analytics", "admin"}},
       {{"IsAdmin", "admin"}, {"analytics", "read"}},
       true},
      {{{"analytics", "read"}}, {{"analytics", "write"}}, false},
      {{}, {{"apis", "owner"}}, false},
  };
  for (const auto& c : cases) {
    auto st = CheckGrant(false, caller, c.before, c.wanted);
    EXPECT_EQ(st.has_value(), c.allowed)
        << record::ToJson(c.before) << " -> " << record::ToJson(c.wanted);
    if (!st) {
      EXPECT_EQ(st.error().message, kNoEscalation);
    }
  }
  // The caller's own map is empty, so only the administrator flag can carry this grant.
  EXPECT_TRUE(CheckGrant(true, {}, {}, {{"IsAdmin", "admin"}, {"ResetPassword", "admin"}}));
}

TEST(KeepResetPasswordLevel, RefusesChangesAndCarriesTheStoredLevel) {
  // Leaves the level out, so the call must add it to this same map.
  UserPermissionObject wanted{{"apis", "read"}};
  ASSERT_TRUE(KeepResetPasswordLevel({{"ResetPassword", "admin"}}, wanted));
  EXPECT_EQ(wanted, (UserPermissionObject{{"apis", "read"}, {"ResetPassword", "admin"}}));

  UserPermissionObject same{{"ResetPassword", "admin"}};
  EXPECT_TRUE(KeepResetPasswordLevel({{"ResetPassword", "admin"}}, same));

  UserPermissionObject raise{{"ResetPassword", "admin"}};
  auto st = KeepResetPasswordLevel({}, raise);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kResetPasswordAdminOnly);

  UserPermissionObject none{{"apis", "read"}};
  ASSERT_TRUE(KeepResetPasswordLevel({}, none));
  EXPECT_EQ(none.count("ResetPassword"), 0u);
}

}  // namespace
}  // namespace orv::dashboard::users
