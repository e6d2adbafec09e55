/*
 * Checks the escaping both as text and by running quoted patterns through CompiledRegex.
 */
#include "platform/docstore/query/regex.hpp"

#include <gtest/gtest.h>

namespace orv::platform::docstore {
namespace {

TEST(QuoteMeta, EscapesEveryOperator) {
  EXPECT_EQ(QuoteMeta("a.b+c@d"), R"(a\.b\+c@d)");
  EXPECT_EQ(QuoteMeta(R"(^x$|(y)*?[z]{2}\)"), R"(\^x\$\|\(y\)\*\?\[z\]\{2\}\\)");
  EXPECT_EQ(QuoteMeta(""), "");
}

TEST(QuoteMeta, QuotedTextMatchesOnlyItself) {
  for (std::string_view text : {"a.c", "k+1", "(x)|y", "[ab]*", "^$"}) {
    auto re = CompiledRegex::Compile(QuoteMeta(text), "i");
    ASSERT_TRUE(re.has_value()) << text;
    EXPECT_TRUE(re->Search(std::string("pre") + std::string(text) + "post")) << text;
  }
  // The loop above shows that quoted text still matches itself; these cases show that an escaped
  // dot or plus no longer acts as an operator.
  auto dot = CompiledRegex::Compile(QuoteMeta("a.c"), "");
  EXPECT_FALSE(dot->Search("abc"));
  auto plus = CompiledRegex::Compile(QuoteMeta("k+1"), "");
  EXPECT_FALSE(plus->Search("kk1"));
}

}  // namespace
}  // namespace orv::platform::docstore
