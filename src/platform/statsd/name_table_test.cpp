/*
 * Tests the numbering of pairs, the refusal of new ones at capacity, and that threads interning
 * the same pairs at once get the same numbers.
 */
#include "platform/statsd/name_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform::statsd {
namespace {

TEST(StatsDNameTable, GivesOneNumberPerPairAndBackTheNames) {
  NameTable table(16);
  // The first two pairs join to the same text, "abc", so only the stored job length tells them
  // apart.
  const auto a = table.Intern("ab", "c");
  const auto b = table.Intern("a", "bc");
  const auto c = table.Intern("ab", "");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(table.Intern("ab", "c"), a);
  EXPECT_EQ(table.Get(*b).job, "a");
  EXPECT_EQ(table.Get(*b).event, "bc");
  EXPECT_EQ(table.Get(*c).event, "");
}

TEST(StatsDNameTable, RefusesNewPairsWhenFullButStillFindsKnownOnes) {
  // Three entries get eight slots, but the limit counts entries, so a fourth pair is refused
  // though slots are free.
  NameTable table(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.Intern("job", std::to_string(i)));
  EXPECT_FALSE(table.Intern("job", "3"));
  EXPECT_TRUE(table.Intern("job", "1"));
}

TEST(StatsDNameTable, ThreadsAddingTheSamePairsAgreeOnTheirNumbers) {
  NameTable table(1024);
  constexpr int kThreads = 4;
  constexpr int kPairs = 500;
  std::vector<std::vector<std::uint32_t>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread fills its own inner vector and the outer one is already sized, so seen needs
      // no lock.
      threads.emplace_back([&table, &seen, t] {
        for (int i = 0; i < kPairs; ++i) {
          seen[t].push_back(*table.Intern("job", "event" + std::to_string(i)));
        }
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  // As many distinct numbers as pairs: no two events share one.
  EXPECT_EQ(std::set<std::uint32_t>(seen[0].begin(), seen[0].end()).size(),
            static_cast<std::size_t>(kPairs));
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(table.Get(seen[0][i]).event, "event" + std::to_string(i));
  }
}

}  // namespace
}  // namespace orv::platform::statsd
