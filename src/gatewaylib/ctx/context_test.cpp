#include "gatewaylib/ctx/context.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::ctx {
namespace {

TEST(RequestContext, LoopAndThrottleLimitsStickToTheFirstPositive) {
  RequestContext context;
  EXPECT_TRUE(context.CheckLimits());
  context.SetCheckLimits(false);
  EXPECT_TRUE(context.CheckLimits());  // not looping
  for (int limit : {5, 0, 10}) context.IncLoopLevel(limit);
  EXPECT_EQ(context.LoopLevel(), 3);
  EXPECT_EQ(context.LoopLevelLimit(), 5);
  EXPECT_FALSE(context.CheckLimits());
  context.SetCheckLimits(true);
  EXPECT_TRUE(context.CheckLimits());

  for (int limit : {0, -1, 7, 3}) context.IncThrottleLevel(limit);
  EXPECT_EQ(context.ThrottleLevel(), 4);
  EXPECT_EQ(context.ThrottleLevelLimit(), 7);
}

TEST(RequestContext, MethodsAndSessionRefusal) {
  RequestContext context;
  EXPECT_EQ(context.RequestMethod("GET"), "GET");
  EXPECT_EQ(context.TransformedRequestMethod("GET"), "GET");
  context.SetRequestMethod("GET");
  context.SetTransformedRequestMethod("POST");
  EXPECT_EQ(context.RequestMethod("POST"), "GET");
  EXPECT_EQ(context.TransformedRequestMethod("GET"), "POST");

  auto refused = context.SetSession(nullptr, "tok", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "setting a nil context SessionData");
  EXPECT_FALSE(context.SessionUpdateScheduled());
  EXPECT_EQ(context.AuthToken(), "");
}

}  // namespace
}  // namespace orv::gatewaylib::ctx
