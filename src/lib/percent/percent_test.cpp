/*
 * Checks both escapers against exact output, including the characters each one leaves alone.
 */
#include "lib/percent/percent.hpp"

#include <gtest/gtest.h>

namespace orv::percent {
namespace {

TEST(Percent, QueryEscapeKeepsUnreservedAndWritesBlankAsPlus) {
  EXPECT_EQ(QueryEscape("Ann <a@x.org>"), "Ann+%3Ca%40x.org%3E");
  EXPECT_EQ(QueryEscape("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(QueryEscape("a&b=c+d/é"), "a%26b%3Dc%2Bd%2F%C3%A9");
  // The length is given because a view made from the literal alone would stop at the NUL byte.
  EXPECT_EQ(QueryEscape(std::string_view("\0\xff", 2)), "%00%FF");
}

TEST(Percent, PathSegmentEscapeKeepsOneSegment) {
  EXPECT_EQ(PathSegmentEscape("a-b_c.d~e$&+:=@"), "a-b_c.d~e$&+:=@");
  EXPECT_EQ(PathSegmentEscape("k/../x?y=1#f"), "k%2F..%2Fx%3Fy=1%23f");
  EXPECT_EQ(PathSegmentEscape("50% a;b,c"), "50%25%20a%3Bb%2Cc");
  EXPECT_EQ(PathSegmentEscape("é"), "%C3%A9");
  EXPECT_EQ(PathSegmentEscape(".."), "%2E%2E");
  EXPECT_EQ(PathSegmentEscape("."), "%2E");
  // Only exactly one or two dots are special; three pass through as ordinary characters.
  EXPECT_EQ(PathSegmentEscape("..."), "...");
}

}  // namespace
}  // namespace orv::percent
