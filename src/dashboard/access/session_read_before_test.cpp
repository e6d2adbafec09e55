#include "dashboard/access/session_read_before.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace orv::dashboard::access {
namespace {

SharedSession SessionOf(const char* email) {
  auto session = std::make_shared<web::UserSession>();
  session->UserData.EmailAddress = email;
  return session;
}

// A held session goes to the one nested read of its token on the same thread, once, and never
// outlives the scope that held it.
TEST(SessionReadBefore, IsTakenOnceByItsTokenOnItsThreadWhileHeld) {
  {
    SessionReadBefore held;
    held.Hold("key-a", SessionOf("a@test"));
    EXPECT_FALSE(TakeSessionReadBefore("key-b"));
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = TakeSessionReadBefore("key-a").has_value(); }).join();
    EXPECT_FALSE(seen_elsewhere);
    auto taken = TakeSessionReadBefore("key-a");
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((**taken)->UserData.EmailAddress, "a@test");
    EXPECT_FALSE(TakeSessionReadBefore("key-a"));  // read again by the taker's own step

    held.Hold("key-c", Fail("redis: connection refused", ErrorKind::kUnavailable));
    EXPECT_FALSE(TakeSessionReadBefore("key-c"));  // a failed read is not handed on
    held.Hold("key-d", SessionOf("d@test"));
  }
  EXPECT_FALSE(TakeSessionReadBefore("key-d"));  // dropped with the scope
}

}  // namespace
}  // namespace orv::dashboard::access
