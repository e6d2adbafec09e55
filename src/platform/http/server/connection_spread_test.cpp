#include "platform/http/server/connection_spread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace orv::platform::http::detail {
namespace {

std::vector<std::shared_ptr<EventLoop>> MakeLoops(std::size_t count) {
  std::vector<std::shared_ptr<EventLoop>> loops;
  for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_shared<EventLoop>());
  return loops;
}

// Connections taken one after another on the first loop, each let go once `kept_open` later
// ones have been placed (a client that opens a connection per request, and whose last ones the
// server has not yet seen closing), or never (kept_open < 0: connections held open).
TEST(ConnectionSpread, KeepsConnectionsOnTheAcceptingLoopUntilItIsBusierThanAnother) {
  struct Case {
    const char* name;
    std::size_t loops;
    int kept_open;
    int connections;
    bool all_on_accepting;  // else: spread, no loop more than two above another
  };
  const Case cases[] = {
      {"one loop keeps every connection", 1, -1, 10, true},
      {"each closed before the next: no hand-over", 4, 0, 40, true},
      {"the last one still counted: no hand-over", 4, 1, 40, true},
      {"two still counted: spread", 4, 2, 40, false},
      {"held open: spread over every loop", 4, -1, 40, false},
      {"held open on two loops", 2, -1, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loops = MakeLoops(c.loops);
    ConnectionSpread spread(c.loops);
    std::deque<std::shared_ptr<EventLoop>> open;
    std::vector<int> placed_on(c.loops);
    for (int i = 0; i < c.connections; ++i) {
      ConnectionSpread::Placed placed = spread.Place(0, loops);
      ASSERT_LT(placed.index, c.loops);
      EXPECT_EQ(placed.loop.get(), loops[placed.index].get());
      ++placed_on[placed.index];
      open.push_back(std::move(placed.loop));
      if (c.kept_open >= 0 && open.size() > static_cast<std::size_t>(c.kept_open)) {
        open.pop_front();
      }
      const std::vector<int> counts = spread.Open();
      const auto [least, most] = std::minmax_element(counts.begin(), counts.end());
      EXPECT_LE(*most - *least, 2) << "after connection " << i;
    }
    if (c.all_on_accepting) {
      EXPECT_EQ(placed_on[0], c.connections);
    } else {
      for (std::size_t loop = 0; loop < c.loops; ++loop) {
        EXPECT_GT(placed_on[loop], 0) << "loop " << loop;
      }
    }
    open.clear();
    EXPECT_EQ(spread.Open(), std::vector<int>(c.loops, 0));
  }
}

// A connection counts on its loop, and keeps the loop, for as long as any copy of its handle
// lives: past the spread and the loops the server held.
TEST(ConnectionSpread, AHandleCountsAndKeepsItsLoopUntilItsLastCopyGoes) {
  auto loops = MakeLoops(2);
  std::weak_ptr<EventLoop> first = loops[0];
  auto spread = std::make_unique<ConnectionSpread>(2);
  ConnectionSpread::Placed placed = spread->Place(0, loops);
  ASSERT_EQ(placed.index, 0u);
  std::shared_ptr<EventLoop> copy = placed.loop;
  placed.loop.reset();
  EXPECT_EQ(spread->Open(), (std::vector<int>{1, 0}));
  copy.reset();
  EXPECT_EQ(spread->Open(), (std::vector<int>{0, 0}));

  std::shared_ptr<EventLoop> held = spread->Place(0, loops).loop;
  spread.reset();
  loops.clear();
  EXPECT_FALSE(first.expired());
  held.reset();
  EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace orv::platform::http::detail
