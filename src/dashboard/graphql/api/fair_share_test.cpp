#include "dashboard/graphql/api/fair_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::dashboard::graphql::api {
namespace {

// Takes every request the share starts now; their names, in order.
std::vector<std::string> StartAll(FairShare& share) {
  std::vector<std::string> started;
  while (auto next = share.TakeNext()) started.push_back(next->org + std::to_string(next->bytes));
  return started;
}

TEST(FairShare, AFreeThreadGoesToTheOrganisationRunningFewest) {
  FairShare share({.threads = 4, .max_waiting = 100, .max_waiting_bytes = 1000});
  // Six of A's requests wait before B's first: B's still starts second.
  for (std::size_t i = 1; i <= 6; ++i) ASSERT_TRUE(share.Push({"A", i, {}}));
  ASSERT_TRUE(share.Push({"B", 1, {}}));
  EXPECT_EQ(StartAll(share), (std::vector<std::string>{"A1", "B1", "A2", "A3"}));
  EXPECT_EQ(share.Running(), 4u);

  // B's next request waits only for a thread, not behind A's queue.
  ASSERT_TRUE(share.Push({"B", 2, {}}));
  share.Finished("A");
  EXPECT_EQ(StartAll(share), (std::vector<std::string>{"B2"}));

  // Alone, A never takes more than its cap: the last thread stays free for a newcomer.
  share.Finished("B");
  share.Finished("B");
  EXPECT_EQ(StartAll(share), (std::vector<std::string>{"A4"}));
  EXPECT_EQ(share.Running(), 3u);
  ASSERT_TRUE(share.Push({"C", 1, {}}));
  EXPECT_EQ(StartAll(share), (std::vector<std::string>{"C1"}));
  share.Finished("C");
  share.Finished("A");
  EXPECT_EQ(StartAll(share), (std::vector<std::string>{"A5"}));
  EXPECT_EQ(share.Waiting(), 1u);
}

TEST(FairShare, WaitingRequestsAreBoundedByNumberAndBytes) {
  FairShare share({.threads = 1, .max_waiting = 3, .max_waiting_bytes = 100});
  EXPECT_TRUE(share.Push({"A", 60, {}}));
  EXPECT_FALSE(share.Push({"B", 41, {}}));  // past the bytes
  EXPECT_TRUE(share.Push({"B", 40, {}}));   // up to them exactly
  EXPECT_EQ(share.WaitingBytes(), 100u);
  ASSERT_TRUE(share.TakeNext());  // A's 60 bytes no longer wait
  EXPECT_EQ(share.WaitingBytes(), 40u);
  EXPECT_TRUE(share.Push({"C", 60, {}}));
  EXPECT_FALSE(share.Push({"D", 1, {}}));
  EXPECT_TRUE(share.Push({"D", 0, {}}));
  EXPECT_FALSE(share.Push({"E", 0, {}}));  // past the number
  EXPECT_FALSE(share.Push({"F", static_cast<std::size_t>(-1), {}}));
  EXPECT_EQ(share.Waiting(), 3u);
}

TEST(FairShare, CapLeavesAQuarterOfTheThreadsToOthers) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1},  {2, 1},  {3, 2},
                                                       {4, 3}, {8, 6}, {16, 12}};
  for (const auto& [threads, cap] : cases) {
    EXPECT_EQ(FairShare::ShareCap(threads), cap) << threads;
  }
}

}  // namespace
}  // namespace orv::dashboard::graphql::api
