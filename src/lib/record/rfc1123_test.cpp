/*
 * Checks weekday, month and padding of RFC 1123 dates, and that the zone text is copied without
 * shifting the clock.
 */
#include <gtest/gtest.h>

#include "lib/record/time.hpp"

namespace orv::record {
namespace {

// Second -1 lies before 1970, so its day must round down to 31 December.
TEST(Rfc1123, WeekdaysMonthsAndZonesWrittenAsGiven) {
  struct Case {
    std::int64_t unix_seconds;
    const char* zone;
    const char* want;
  } cases[] = {
      {0, "GMT", "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1136214245, "GMT", "Mon, 02 Jan 2006 15:04:05 GMT"},
      {1964217540, "UTC", "Mon, 29 Mar 2032 23:59:00 UTC"},
      {951782400, "GMT", "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-1, "GMT", "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::FromUnix(c.unix_seconds).Rfc1123(c.zone), c.want) << c.unix_seconds;
  }
}

}  // namespace
}  // namespace orv::record
