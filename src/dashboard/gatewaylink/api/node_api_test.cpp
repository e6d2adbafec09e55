/*
 * Pins the masking rule on both sides of the 5-character limit: 6 characters leave one star, while
 * 5 or fewer leave no letter readable.
 */
#include "dashboard/gatewaylink/api/node_api.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::gatewaylink::api {
namespace {

TEST(QuotaMail, KeyShowsOnlyItsLastFiveCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefghijkl", "*******hijkl"},
      {"abcdef", "*bcdef"},
      {"abcde", "*****"},
      {"ab", "**"},
      {"", ""},
  };
  for (const auto& [key, shown] : cases) EXPECT_EQ(MaskQuotaKey(key), shown) << key;
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink::api
