#include "dashboard/analytics/cache.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::analytics {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  AnalyticsCache::Clock Fn() {
    return [this] { return now; };
  }
};

std::vector<ResultUnit> Rows(std::int64_t hits) {
  ResultUnit r;
  r.Hits = hits;
  return {r};
}

TEST(AnalyticsCache, EntriesExpire600SecondsAfterTheyWereStored) {
  FakeClock clock;
  AnalyticsCache cache(10, clock.Fn());
  cache.Set("k", Rows(1));
  clock.now += 599s;
  ASSERT_TRUE(cache.Get("k").has_value());
  EXPECT_EQ(cache.Get("k")->front().Hits, 1);
  clock.now += 1s;
  EXPECT_FALSE(cache.Get("k").has_value());
  EXPECT_FALSE(cache.Get("other").has_value());
}

TEST(AnalyticsCache, HitsAreCopiesOfTheirOwn) {
  AnalyticsCache cache;
  auto rows = Rows(1);
  cache.Set("k", rows);
  rows.front().Hits = 99;  // the caller's list is not the cached one
  auto first = cache.Get("k");
  first->front().Hits = 42;
  first->clear();
  auto second = cache.Get("k");
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().Hits, 1);
}

TEST(AnalyticsCache, CleanupAndCapacityBoundTheEntries) {
  FakeClock clock;
  AnalyticsCache cache(3, clock.Fn());
  cache.Set("a", Rows(1));
  clock.now += 10s;
  cache.Set("b", Rows(2));
  clock.now += 10s;
  cache.Set("c", Rows(3));
  cache.Set("d", Rows(4));  // full: the entry nearest its expiry ("a") leaves
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.Get("a").has_value());
  EXPECT_TRUE(cache.Get("d").has_value());
  cache.Set("d", Rows(5));  // replacing an entry evicts nothing
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.Get("d")->front().Hits, 5);

  // The periodic clean-up removes expired entries even if nobody asks for them again.
  clock.now += 601s;
  cache.Set("e", Rows(6));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(AnalyticsCache, AnswersAreKeptByFormAndLeaveWithTheirRows) {
  FakeClock clock;
  AnalyticsCache cache(10, clock.Fn());
  auto stored = cache.Set("k", Rows(1));
  auto found = cache.Find("k");
  ASSERT_EQ(found, stored);  // shared, not copied
  EXPECT_EQ(found->rows.front().Hits, 1);
  EXPECT_EQ(cache.Find("other"), nullptr);

  auto json = std::make_shared<const std::string>("json page 1");
  const AnswerShape json_1{false, 0, 10, 2}, csv_1{true, 0, 10, 2}, json_2{false, 10, 12, 2};
  found->answers.Keep(json_1, json);
  found->answers.Keep(json_1, std::make_shared<const std::string>("made twice"));
  found->answers.Keep(csv_1, std::make_shared<const std::string>("csv page 1"));
  EXPECT_EQ(cache.Find("k")->answers.Find(json_1), json);
  EXPECT_EQ(*cache.Find("k")->answers.Find(csv_1), "csv page 1");
  EXPECT_EQ(cache.Find("k")->answers.Find(json_2), nullptr);
  // Each bound tells shapes apart.
  EXPECT_EQ(found->answers.Find(AnswerShape{false, 1, 10, 2}), nullptr);
  EXPECT_EQ(found->answers.Find(AnswerShape{false, 0, 11, 2}), nullptr);
  EXPECT_EQ(found->answers.Find(AnswerShape{false, 0, 10, -1}), nullptr);
  auto page = [](std::size_t i) {
    auto n = static_cast<std::int64_t>(i);
    return AnswerShape{false, 100 + n, 101 + n, 200};
  };
  for (std::size_t i = 0; i < KeptAnswers::kMaxAnswers; ++i) found->answers.Keep(page(i), json);
  // Two shapes were kept before: the last of the sixteen kept is page kMaxAnswers - 3.
  EXPECT_EQ(found->answers.Find(page(KeptAnswers::kMaxAnswers - 3)), json);
  EXPECT_EQ(found->answers.Find(page(KeptAnswers::kMaxAnswers - 2)), nullptr);

  // New rows under the key come without the answers of the old ones.
  cache.Set("k", Rows(2));
  EXPECT_EQ(cache.Find("k")->answers.Find(json_1), nullptr);
  EXPECT_EQ(cache.Find("k")->rows.front().Hits, 2);
  cache.Find("k")->answers.Keep(json_1, json);
  clock.now += 600s;
  EXPECT_EQ(cache.Find("k"), nullptr);
}

// Holds tells, without the key, what Find(key) would: the entry is still the cache's until it
// expires, is replaced under its key, or leaves to make room.
TEST(AnalyticsCache, HoldsTellsWhetherFindWouldStillGiveTheEntry) {
  FakeClock clock;
  AnalyticsCache cache(2, clock.Fn());
  auto a = cache.Set("a", Rows(1));
  clock.now += 10s;
  auto b = cache.Set("b", Rows(2));
  EXPECT_TRUE(cache.Holds(*a));
  EXPECT_TRUE(cache.Holds(*b));

  auto replaced = b;
  b = cache.Set("b", Rows(3));
  EXPECT_FALSE(cache.Holds(*replaced));
  EXPECT_TRUE(cache.Holds(*b));

  auto c = cache.Set("c", Rows(4));  // full: "a", nearest its expiry, leaves
  EXPECT_FALSE(cache.Holds(*a));
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_TRUE(cache.Holds(*c));

  clock.now += 599s;  // "b" and "c" were stored at 10 s: 599 s old
  EXPECT_TRUE(cache.Holds(*b));
  clock.now += 1s;
  EXPECT_FALSE(cache.Holds(*b));
  EXPECT_FALSE(cache.Holds(*c));
  EXPECT_EQ(cache.Find("b"), nullptr);
}

}  // namespace
}  // namespace orv::dashboard::analytics
