#include "lib/utf8/utf8.hpp"

#include <gtest/gtest.h>

namespace orv::utf8 {
namespace {

TEST(Utf8, AppendWritesScalarsAndReplacesTheRest) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {U'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const auto& c : cases) {
    std::string out;
    Append(out, c.cp);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Utf8, SequenceLengthAcceptsOnlyShortestFormsOfScalars) {
  struct Case {
    std::string_view text;
    std::size_t length;
    char32_t cp;  // when valid
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xE2\x82\xAC!", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xED\xA0\x80", 0, 0},      // encoded surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // stray continuation byte
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(SequenceLength(c.text, 0, cp), c.length) << c.text;
    if (c.length) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

}  // namespace
}  // namespace orv::utf8
