/*
 * Table-driven checks of the metric text functions, with rows on both sides of the limits where
 * the output changes form: 10 ms for durations and 0.1 for gauges.
 */
#include "platform/statsd/metric_text.hpp"

#include <gtest/gtest.h>

namespace orv::platform::statsd {
namespace {

TEST(StatsDKeys, ReplacesEveryByteOutsideTheKeyAlphabet) {
  // The row with a NUL byte passes its length, since a view made from the bare literal would end
  // at the NUL.
  const struct {
    std::string_view part, want;
  } cases[] = {
      {"GET.api.apis.:apiId.keys", "GET.api.apis.$apiId.keys"},
      {"a/b c", "a$b$c"},
      {"Az09-._", "Az09-._"},
      {"caf\xc3\xa9", "caf$$"},  // two UTF-8 bytes, two signs
      {std::string_view("a\0b", 3), "a$b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that the text is appended and "x." is left alone.
    std::string out = "x.";
    SanitizeKey(out, c.part);
    EXPECT_EQ(out, "x." + std::string(c.want)) << c.part;
  }
}

// 5'000 and 4'999 lie on either side of the rounding point at 0.005 ms. -20'000'000 keeps two
// digits because only positive durations reach the whole-millisecond form.
TEST(StatsDNumbers, MillisecondsFromNanoseconds) {
  const struct {
    std::int64_t nanos;
    std::string_view want;
  } cases[] = {
      {10'000'000, "10"},      {9'999'999, "10.00"},      {0, "0.00"},     {1'234'567, "1.23"},
      {12'700'000, "12"},      {5'000, "0.01"},           {4'999, "0.00"}, {-1'500'000, "-1.50"},
      {-20'000'000, "-20.00"}, {10'999'999'999, "10999"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteNanosToTimingBuf(out, c.nanos);
    EXPECT_EQ(out, c.want) << c.nanos;
  }
}

TEST(StatsDNumbers, GaugesInFixedPoint) {
  const struct {
    double value;
    std::string_view want;
  } cases[] = {
      {0.1, "0.10"},       {0.09, "0.09"},
      {-0.1, "-0.10"},     {5321.5, "5321.50"},
      {0.05, "0.05"},      {0, "0"},
      {1e-7, "0.0000001"}, {-0.0625, "-0.0625"},
      {2.345, "2.35"},     {1e15, "1000000000000000.00"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteGauge(out, c.value);
    EXPECT_EQ(out, c.want) << c.value;
  }
}

}  // namespace
}  // namespace orv::platform::statsd
