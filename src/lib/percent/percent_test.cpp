#include "lib/percent/percent.hpp"

#include <gtest/gtest.h>

namespace orv::percent {
namespace {

TEST(Percent, QueryEscapeKeepsUnreservedAndWritesBlankAsPlus) {
  EXPECT_EQ(QueryEscape("Ann <a@x.org>"), "Ann+%3Ca%40x.org%3E");
  EXPECT_EQ(QueryEscape("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(QueryEscape("a&b=c+d/é"), "a%26b%3Dc%2Bd%2F%C3%A9");
  EXPECT_EQ(QueryEscape(std::string_view("\0\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace orv::percent
