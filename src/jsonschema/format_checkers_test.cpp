/*
 * Runs the standard checks through the process-wide registry, the way a caller looks them up by
 * name. A table pairs format and text with the expected answer, and one loop walks it. The other
 * tests cover values that cannot match and checkers added at run time. As the registry is shared
 * by all tests in the process, a test that adds a checker has to take it out again.
 */
#include "jsonschema/format_checkers.hpp"

#include <gtest/gtest.h>

namespace orv::jsonschema {
namespace {

struct FormatCase {
  const char* format;
  std::string text;
  bool accepted;
};

// The longest label a hostname may have. It must stay above the table, which uses it: objects in
// one file are initialised in order of definition.
const std::string kLabel63(63, 'a');

const std::vector<FormatCase> kFormatsCases = {
    FormatCase{"date-time", "2024-02-29T13:45:00Z", true},
    FormatCase{"date-time", "2024-02-29T13:45:00.123456789+02:00", true},
    FormatCase{"date-time", "2024-02-29T13:45:00.1234567891234Z", true},
    FormatCase{"date-time", "2024-03-01", true},
    FormatCase{"date-time", "13:45:00", true},
    FormatCase{"date-time", "7:05:09", true},
    FormatCase{"date-time", "13:45:00.5", true},
    FormatCase{"date-time", "13:45:00-05:30", true},
    FormatCase{"date-time", "2024-03-01 13:45:00Z", false},
    FormatCase{"date-time", "2024-03-01T13:45:00", false},
    FormatCase{"date-time", "2023-02-29", false},
    FormatCase{"date-time", "2024-02-30T10:00:00Z", false},
    FormatCase{"date-time", "24:00:00", false},
    FormatCase{"date-time", "23:59:60", false},
    FormatCase{"date-time", "2024-1-01", false},
    FormatCase{"date-time", "13:45:00Zx", false},
    FormatCase{"hostname", "api.example.com", true},
    FormatCase{"hostname", kLabel63 + ".com", true},
    FormatCase{"hostname", kLabel63 + "a.com", false},
    FormatCase{"hostname", "-a.com", false},
    FormatCase{"hostname", "a-.com", false},
    FormatCase{"hostname", "a_b.com", false},
    FormatCase{"hostname", "example.com.", false},
    FormatCase{"hostname", kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + kLabel63, true},
    FormatCase{"hostname", kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + kLabel63 + ".a",
               false},
    FormatCase{"email", "joe@example.com", true},
    FormatCase{"email", "joe@example.com.", true},
    FormatCase{"email", "\"joe smith\"@example.com", true},
    FormatCase{"email", "\"a\\\"b\"@example.com", true},
    FormatCase{"email", "a..b@example.com", false},
    FormatCase{"email", "joe@localhost", false},
    FormatCase{"email", "joe@example.c0", false},
    FormatCase{"email", "joe", false},
    FormatCase{"ipv4", "1.2.3.4", true},
    FormatCase{"ipv4", "001.002.003.004", true},
    FormatCase{"ipv4", "1.2.3", false},
    FormatCase{"ipv4", "256.1.1.1", false},
    FormatCase{"ipv4", "::ffff:1.2.3.4", true},
    FormatCase{"ipv6", "::1", true},
    FormatCase{"ipv6", "2001:db8::8a2e:370:7334", true},
    FormatCase{"ipv6", "::ffff:1.2.3.4", true},
    FormatCase{"ipv6", "1.2.3.4", false},
    FormatCase{"ipv6", "1::2::3", false},
    FormatCase{"ipv6", "fe80::1%eth0", false},
    FormatCase{"ipv6", "1:2:3:4:5:6:7:8:9", false},
    FormatCase{"uri", "urn:", true},
    FormatCase{"uri", "https://example.com/a?b#c", true},
    FormatCase{"uri", "/absolute/path", false},
    FormatCase{"uri", "http://host:port/", false},
    FormatCase{"uri", "http://a b/", false},
    FormatCase{"uuid", "123e4567-e89b-12d3-a456-426614174000", true},
    FormatCase{"uuid", "123E4567-E89B-12D3-A456-426614174000", false},
    FormatCase{"regex", "", true},
    FormatCase{"regex", "^a+$", true},
    FormatCase{"regex", "(", false}};

TEST(Formats, StandardCheckers) {
  for (const auto& c : kFormatsCases) {
    // An unregistered name also gives false, so it is the accepted rows that prove a format is
    // registered. EXPECT lets the loop go on after a mismatch, and the streamed text tells which
    // row failed.
    EXPECT_EQ(FormatCheckers().IsFormat(c.format, Value::String(c.text)), c.accepted)
        << c.format << ": " << c.text;
  }
}

TEST(Formats, NonStringsAndUnknownNamesDoNotPass) {
  // The value is a number, so it is refused before the name is looked up.
  EXPECT_FALSE(FormatCheckers().IsFormat("ipv4", Value::Number("1")));
  // "date" is not a registered name, although "date-time" would accept the same text.
  EXPECT_FALSE(FormatCheckers().IsFormat("date", Value::String("2024-01-01")));
}

TEST(Formats, CustomCheckersCanBeAddedAndRemoved) {
  struct Even final : FormatChecker {
    bool IsFormat(std::string_view text) const override { return text.size() % 2 == 0; }
  };
  // The registry shares ownership of the checker, so the temporary pointer is enough.
  FormatCheckers().Add("even-length", std::make_shared<Even>());
  EXPECT_TRUE(FormatCheckers().Has("even-length"));
  EXPECT_TRUE(FormatCheckers().IsFormat("even-length", Value::String("ab")));
  EXPECT_FALSE(FormatCheckers().IsFormat("even-length", Value::String("abc")));
  // Restores the registry for later tests, and checks through Has that the name is gone.
  FormatCheckers().Remove("even-length");
  EXPECT_FALSE(FormatCheckers().Has("even-length"));
}

}  // namespace
}  // namespace orv::jsonschema
