#include "gatewaylib/ratelimit/limit_refusal.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"

namespace orv::gatewaylib::ratelimit {
namespace {

TEST(LimitRefusal, TheStepsTable) {
  struct Case {
    unsigned reason;
    bool api_wide;
    std::string event, counter, error;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {sessionFailRateLimit, true, "RatelimitExceeded", "Throttle", "API Rate limit exceeded",
            429},
           {sessionFailRateLimit, false, "RatelimitExceeded", "Throttle", "Rate limit exceeded",
            429},
           {sessionFailQuota, false, "QuotaExceeded", "QuotaViolation", "Quota exceeded", 403},
           {7, false, "", "", "Access denied", 403},
       }) {
    auto refusal = RefusalFor(c.reason, c.api_wide);
    ASSERT_TRUE(refusal) << c.reason;
    EXPECT_EQ(refusal->event, c.event) << c.reason;
    EXPECT_EQ(refusal->health_counter, c.counter) << c.reason;
    EXPECT_EQ(refusal->error, c.error) << c.reason;
    EXPECT_EQ(refusal->status, c.status) << c.reason;
  }
  EXPECT_FALSE(RefusalFor(sessionFailNone, false));
}

TEST(LimitRefusal, EventMetaCarriesTheKeyMasked) {
  config::SetGlobal(config::Config{});
  auto refusal = RefusalFor(sessionFailQuota, false);
  auto meta = KeyFailureMeta(*refusal, "R0VUIC8=", "/api/x", "10.0.0.1", "org1secretkey0001");
  EXPECT_EQ(meta.Default.Message, "Key Quota Limit Exceeded");
  EXPECT_EQ(meta.Key, "****0001");
  EXPECT_EQ(meta.Path, "/api/x");
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
