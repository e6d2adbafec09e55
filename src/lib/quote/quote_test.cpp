/*
 * Runs Quoted over a table of inputs and exact results, from empty text to bytes above 0x7f.
 */
#include "lib/quote/quote.hpp"

#include <gtest/gtest.h>

namespace orv::quote {
namespace {

TEST(Quoted, EscapesAsAStringLiteral) {
  struct Case {
    std::string_view text, want;
  };
  // The control-byte case passes its length, since a plain literal would end at its leading NUL.
  for (const auto& c : std::vector<Case>{
           {"", R"("")"},
           {"plain name.json", R"("plain name.json")"},
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
           {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
           {"h\xc3\xa9 \xff", "\"h\xc3\xa9 \xff\""},  // bytes above 0x7f stay as they are
       }) {
    EXPECT_EQ(Quoted(c.text), c.want) << c.want;
  }
}

}  // namespace
}  // namespace orv::quote
