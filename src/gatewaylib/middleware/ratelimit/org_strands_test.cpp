/*
 * Checks the strands' ordering, their queue limit and the replacing of verdicts, using real
 * threads. Drain or a promise marks the points where the test may look at results.
 */
#include "gatewaylib/middleware/ratelimit/org_strands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

TEST(OrgStrands, EachOrganisationsWorkRunsInOrderWithinItsQueueLimit) {
  OrgStrands strands(3, 1000);
  std::map<std::string, std::vector<int>> ran;  // each organisation's, written by its strand only
  // Creates every entry before any task is posted, so the strands append to their own vectors and
  // the map itself never changes under them.
  for (const std::string org : {"a", "b", "c", "d"}) ran[org];
  for (int i = 0; i < 500; ++i) {
    for (const std::string org : {"a", "b", "c", "d"}) {
      auto& mine = ran.at(org);
      ASSERT_TRUE(strands.Post(org, [&mine, i] { mine.push_back(i); }));
    }
  }
  strands.Drain();
  for (const auto& [org, order] : ran) {
    ASSERT_EQ(order.size(), 500u) << org;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << org;
  }
}

TEST(OrgStrands, AFullStrandRefusesMoreWork) {
  // One strand, so "a" and "b" share the same queue and its limit of 2.
  OrgStrands strands(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(strands.Post("a", [&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();  // the first task runs: the queue is empty again
  EXPECT_TRUE(strands.Post("a", [] {}));
  EXPECT_TRUE(strands.Post("b", [] {}));
  EXPECT_FALSE(strands.Post("a", [] {})) << "two wait already";
  // Lets the blocked task end; once drained, the queue has room and "a" is accepted again.
  release.set_value();
  strands.Drain();
  EXPECT_TRUE(strands.Post("a", [] {}));
}

TEST(OrgVerdicts, TheLastVerdictPerOrganisation) {
  OrgVerdicts verdicts;
  EXPECT_EQ(verdicts.Last("a"), std::nullopt);
  verdicts.Set("a", false);
  // Replaces the false set before it, so Last gives true.
  verdicts.Set("a", true);
  EXPECT_EQ(verdicts.Last("a"), true);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::ratelimit
