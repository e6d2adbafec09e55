#include "dashboard/analytics/api/kept_answer_memo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orv::dashboard::analytics::api {
namespace {

namespace http = platform::http;

http::Request Get(std::string target) {
  http::Request request;
  request.method = "GET";
  request.target = std::move(target);
  return request;
}

std::string UsageTarget(int day) {
  return "/api/usage/1/3/2020/" + std::to_string(day) + "/3/2020?res=day&p=-1";
}

class KeptAnswerMemoTest : public ::testing::Test {
 protected:
  // An answer found for `request` by `finder`, its rows stored in the cache under `key`.
  FoundAnswer Found(const void* finder, const std::string& key) {
    auto rows = cache_.Set(key, {ResultUnit{}});
    auto text = std::make_shared<const std::string>("answer of " + key);
    return FoundAnswer{std::make_shared<const HeldAnswer>(finder, false, false, text), rows};
  }

  AnalyticsCache cache_;
  SliceSource source_{nullptr, std::make_shared<const config::Config>(), &cache_};
  KeptAnswerMemo memo_;
  const int usage_ = 0;  // two routes' addresses, as finders
  const int errors_ = 0;
};

// Sixteen requests asked in turn are each found again, with their own answer; nothing else is.
TEST_F(KeptAnswerMemoTest, ManyRequestsAreFoundAgainEachWithItsOwnAnswer) {
  std::vector<std::shared_ptr<const HeldAnswer>> kept;
  for (int day = 15; day <= 30; ++day) {
    FoundAnswer found = Found(&usage_, fmt::format("k{}", day));
    kept.push_back(found.held);
    memo_.Keep(&usage_, "org1", Get(UsageTarget(day)), source_, std::move(found), Query{});
  }
  for (int round = 0; round < 2; ++round) {
    for (int day = 15; day <= 30; ++day) {
      auto recalled = memo_.Find(&usage_, "org1", Get(UsageTarget(day)), source_);
      ASSERT_TRUE(recalled.has_value()) << day;
      EXPECT_EQ(*recalled, kept[day - 15]) << day;
    }
  }
  EXPECT_FALSE(memo_.Find(&usage_, "org1", Get(UsageTarget(14)), source_));
}

// An answer is given again only to the same asking, while its rows are still the cache's and
// the configuration is the same snapshot (an answer whose rows are let go is let go too); a
// query turned down for good is told as null.
TEST_F(KeptAnswerMemoTest, AnAnswerHoldsOnlyForTheSameAskingRowsAndConfiguration) {
  const std::string target = UsageTarget(30);
  memo_.Keep(&usage_, "org1", Get(target), source_, Found(&usage_, "k"), Query{});
  const std::weak_ptr<const HeldAnswer> held =
      memo_.Find(&usage_, "org1", Get(target), source_).value_or(nullptr);
  ASSERT_FALSE(held.expired());

  http::Request posted = Get(target);
  posted.method = "POST";
  http::Request with_body = Get(target);
  with_body.body = "x";
  SliceSource other_config = source_;
  other_config.config = std::make_shared<const config::Config>();
  EXPECT_FALSE(memo_.Find(&errors_, "org1", Get(target), source_));
  EXPECT_FALSE(memo_.Find(&usage_, "org2", Get(target), source_));
  EXPECT_FALSE(memo_.Find(&usage_, "org1", Get(target + "&x=1"), source_));
  EXPECT_FALSE(memo_.Find(&usage_, "org1", posted, source_));
  EXPECT_FALSE(memo_.Find(&usage_, "org1", with_body, source_));
  EXPECT_FALSE(memo_.Find(&usage_, "org1", Get(target), other_config));

  cache_.Set("k", {});  // new rows under the key: the answer is of the old ones
  EXPECT_FALSE(memo_.Find(&usage_, "org1", Get(target), source_));
  EXPECT_TRUE(held.expired());  // and the memo no longer keeps it alive

  memo_.Keep(&usage_, "org1", Get(target), source_, FoundAnswer{.never = true}, Query{});
  auto never = memo_.Find(&usage_, "org1", Get(target), source_);
  ASSERT_TRUE(never.has_value());
  EXPECT_EQ(*never, nullptr);
  EXPECT_FALSE(memo_.Find(&usage_, "org1", Get(target), other_config));
  // Nothing found and not turned down for good: nothing is kept.
  memo_.Keep(&errors_, "org1", Get(target), source_, FoundAnswer{}, Query{});
  EXPECT_FALSE(memo_.Find(&errors_, "org1", Get(target), source_));
}

}  // namespace
}  // namespace orv::dashboard::analytics::api
