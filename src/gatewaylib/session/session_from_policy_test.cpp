/*
 * Checks GenerateSessionFromPolicy on a map with one policy: the copied limits, the two error
 * messages and the organisation rule with and without enforcement.
 */
#include "gatewaylib/session/session_from_policy.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::session {
namespace {

TEST(SessionFromPolicy, TakesThePolicysLimitsAndChecksItsOrganisation) {
  user::Policy policy;
  policy.OrgID = "org1";
  policy.Rate = 10;
  policy.Per = 60;
  policy.QuotaMax = 100;
  // Any value above 0 makes the session expire. The test checks only that Expires was set, since
  // the exact time depends on the clock.
  policy.KeyExpiresIn = 3600;
  policy.Tags = record::NullableList<std::string>({"t"});
  PolicyMap policies{{"p1", policy}};

  // The organisation is not enforced, so the empty argument is ignored and "org1" comes from the
  // policy.
  auto made = GenerateSessionFromPolicy("p1", "", false, policies);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->PolicyIDs(), std::vector<std::string>{"p1"});
  EXPECT_EQ(made->OrgID, "org1");
  EXPECT_EQ(made->Allowance, 10);
  EXPECT_EQ(made->QuotaMax, 100);
  EXPECT_GT(made->Expires, 0);

  auto missing = GenerateSessionFromPolicy("p2", "", false, policies);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Policy not found");
  // The policy exists but belongs to "org1", so this must be the refusal and not "Policy not
  // found".
  auto foreign = GenerateSessionFromPolicy("p1", "org2", true, policies);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "Key not authorized: no matching policy");
  EXPECT_EQ(GenerateSessionFromPolicy("p1", "org1", true, policies)->OrgID, "org1");
}

}  // namespace
}  // namespace orv::gatewaylib::session
