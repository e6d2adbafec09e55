#include "dashboard/access/last_login.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace orv::dashboard::access
