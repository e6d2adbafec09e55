#include "dashboard/access/last_login.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/users/user.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::access {
namespace {

// The recorder lives until the process ends. A process that ends right after a sign-in must
// end cleanly: the recorder's thread is joined before the lock it signals is destroyed (under
// the thread sanitizer the wrong order is a reported race and a non-zero exit).
TEST(LastLogin, ProcessEndsCleanlyRightAfterARecordingStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        users::User user;
        user.Id = record::ObjectId::New();
        RecordUserLastLogin(user);  // no store here: the recording fails and logs
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

class LastLoginStore : public users::testing::StoreTest {};

// A recording sets the sign-in time and nothing else: changes made to the record while it
// runs (here, a key given to the developer right after each sign-in) are all kept. The keys
// are given by replacing the whole record read a moment before, which puts back the sign-in
// time it held then: a recording that lands between that read and the replace is undone by
// the test itself. The time is checked after one more recording, with nothing writing beside it.
TEST_F(LastLoginStore, RecordingsKeepChangesMadeMeanwhile) {
  portal::PortalDeveloper developer;
  developer.OrgId = "org1";
  developer.Email = "dev@example.com";
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(developer));
  constexpr int kSignIns = 100;
  for (int i = 0; i < kSignIns; ++i) {
    RecordDeveloperLastLogin(developer);
    portal::PortalDeveloper stored;
    ASSERT_TRUE(portal::PortalDBHandler{}.GetById(developer.Id.Hex(), stored));
    stored.Keys["key" + std::to_string(i)] = {"policy"};
    ASSERT_TRUE(portal::PortalDBHandler{}.Update(stored));
  }
  WaitForLastLoginRecords();
  portal::PortalDeveloper stored;
  ASSERT_TRUE(portal::PortalDBHandler{}.GetById(developer.Id.Hex(), stored));
  EXPECT_EQ(stored.Keys.size(), static_cast<std::size_t>(kSignIns));
  RecordDeveloperLastLogin(developer);
  WaitForLastLoginRecords();
  ASSERT_TRUE(portal::PortalDBHandler{}.GetById(developer.Id.Hex(), stored));
  EXPECT_FALSE(stored.LastLoginDate.IsZero());
  EXPECT_EQ(stored.Keys.size(), static_cast<std::size_t>(kSignIns));

  users::User user;
  user.OrgID = "org1";
  user.EmailAddress = "ann@example.com";
  ASSERT_TRUE(user.Add());
  user.FirstName = "Ann";
  RecordUserLastLogin(user);
  WaitForLastLoginRecords();
  users::User read;
  ASSERT_TRUE(read.GetById(user.Id.Hex()));
  EXPECT_FALSE(read.LastLoginDate.IsZero());
  EXPECT_TRUE(read.FirstName.empty());  // only the time was written, not the caller's copy
}

}  // namespace
}  // namespace orv::dashboard::access
