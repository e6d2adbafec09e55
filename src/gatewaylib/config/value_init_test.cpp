// The configuration's default constructor is compiled once, out of line, so `Config{}` no longer
// zero-fills its storage before the constructor runs: every member, nested records included, must
// start from its own initialiser. Built over storage full of stray bytes, a value-initialised
// configuration must equal one built over zeroed storage: its JSON form and the members that are
// never part of JSON.
#include <gtest/gtest.h>

#include "gatewaylib/config/config.hpp"
#include "tests/support/value_init.hpp"

namespace orv::gatewaylib::config {
namespace {

TEST(ConfigValueInit, StrayBytesInTheStorageNeverShowInANewConfiguration) {
  test_support::WithOverStrayAndZeroed<Config>([](const Config& over_stray,
                                                  const Config& over_zeroed) {
    EXPECT_EQ(record::ToJson(over_stray), record::ToJson(over_zeroed));
    EXPECT_EQ(over_stray.OriginalPath, over_zeroed.OriginalPath);
    EXPECT_EQ(over_stray.DnsCache.CheckInterval, over_zeroed.DnsCache.CheckInterval);
    EXPECT_EQ(over_stray.AnalyticsConfig.IgnoredIPsCompiled,
              over_zeroed.AnalyticsConfig.IgnoredIPsCompiled);
  });
}

}  // namespace
}  // namespace orv::gatewaylib::config
