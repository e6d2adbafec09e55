// The configuration's default constructor is compiled once, out of line, so `Config{}` no longer
// zero-fills its storage before the constructor runs: every member, nested records included, must
// start from its own initialiser. Built over storage full of stray bytes, a value-initialised
// configuration must equal one built over zeroed storage: its JSON form and the members that are
// never part of JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::config {
namespace {

TEST(ConfigValueInit, StrayBytesInTheStorageNeverShowInANewConfiguration) {
  alignas(Config) unsigned char stray[sizeof(Config)];
  alignas(Config) unsigned char zeroed[sizeof(Config)];
  std::memset(stray, 0xA5, sizeof stray);
  std::memset(zeroed, 0, sizeof zeroed);
  auto* over_stray = new (stray) Config{};
  auto* over_zeroed = new (zeroed) Config{};
  EXPECT_EQ(record::ToJson(*over_stray), record::ToJson(*over_zeroed));
  EXPECT_EQ(over_stray->OriginalPath, over_zeroed->OriginalPath);
  EXPECT_EQ(over_stray->DnsCache.CheckInterval, over_zeroed->DnsCache.CheckInterval);
  EXPECT_EQ(over_stray->AnalyticsConfig.IgnoredIPsCompiled,
            over_zeroed->AnalyticsConfig.IgnoredIPsCompiled);
  over_stray->~Config();
  over_zeroed->~Config();
}

}  // namespace
}  // namespace orv::gatewaylib::config
