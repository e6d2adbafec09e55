/*
 * Checks the decoder through what callers can see: literal texts, canonical text, error messages
 * and the nesting limit. The decoding tests assert the Result first and only then read its value
 * or error. The last test calls the number helpers directly, without the decoder.
 */
#include "jsonschema/decode.hpp"

#include <gtest/gtest.h>

#include "jsonschema/numbers.hpp"

namespace orv::jsonschema {
namespace {

TEST(Decoding, KeepsNumberTexts) {
  // Each literal would change if it went through a double and back: a trailing zero, 23 digits, a
  // negative zero, an exponent. The last, 0.1, has no exact binary form.
  auto v = DecodeJson(R"([1.0, 12345678901234567890123, -0, 1e2, 0.1])");
  ASSERT_TRUE(v);
  std::vector<std::string> texts;
  for (const auto& item : v->Items()) texts.push_back(item.Text());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"1.0", "12345678901234567890123", "-0", "1e2", "0.1"}));
  EXPECT_EQ(CanonicalText(*v), "[1.0,12345678901234567890123,-0,1e2,0.1]");
}

TEST(Decoding, ReadsOneValueAndIgnoresTheRest) {
  auto v = DecodeJson("  {} trailing ]]");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsObject());
  // A leading zero completes the number, so the "1" counts as input after the value.
  auto n = DecodeJson("01");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Text(), "0");
}

TEST(Decoding, RepeatedMemberKeepsLastValue) {
  auto v = DecodeJson(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // The canonical text lists members by name, so "a" comes first although "b" was read first.
  EXPECT_EQ(CanonicalText(*v), R"({"a":2,"b":3})");
}

TEST(Decoding, StringsAndEscapes) {
  // The second string mixes a two-byte character with a surrogate pair that becomes four bytes;
  // the third has a high surrogate with no partner.
  auto v = DecodeJson(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\ud800x", "<&>"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Items()[0].Text(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v->Items()[1].Text(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->Items()[2].Text(), "\xef\xbf\xbdx");
  EXPECT_EQ(CanonicalText(v->Items()[3]), R"("\u003c\u0026\u003e")");
  // The byte 0xff cannot occur in UTF-8, so it is replaced and decoding still succeeds.
  auto bad = DecodeJson("\"a\xff\"");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Text(), "a\xef\xbf\xbd");
}

TEST(Decoding, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two inputs hold no value at all; the next three end inside one and give the other
  // message.
  for (const auto& c : {
           Case{"", "EOF"},
           Case{"   ", "EOF"},
           Case{"{", "unexpected EOF"},
           Case{"[1,", "unexpected EOF"},
           Case{R"("abc)", "unexpected EOF"},
           Case{"x", "invalid character 'x' looking for beginning of value"},
           Case{"[1 2]", "invalid character '2' after array element"},
           Case{R"({"a" 1})", "invalid character '1' after object key"},
           Case{R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
           Case{"{1:2}", "invalid character '1' looking for beginning of object key string"},
           Case{"tru ", "invalid character ' ' in literal true (expecting 'e')"},
           Case{"-a", "invalid character 'a' in numeric literal"},
           Case{"1.e", "invalid character 'e' after decimal point in numeric literal"},
           Case{"\"\t\"", "invalid character '\\x09' in string literal"},
           Case{R"("\x")", "invalid character 'x' in string escape code"},
       }) {
    auto v = DecodeJson(c.text);
    // Stops at the first text that decodes, because there would be no error to read from v.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

TEST(Decoding, DepthLimit) {
  // Exactly at the limit: the innermost array has depth kMaxNestingDepth, and only a greater depth
  // fails.
  std::string ok(kMaxNestingDepth, '[');
  ok += std::string(kMaxNestingDepth, ']');
  EXPECT_TRUE(DecodeJson(ok));
  std::string deep(kMaxNestingDepth + 1, '[');
  deep += std::string(kMaxNestingDepth + 1, ']');
  auto v = DecodeJson(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "exceeded max depth");
}

TEST(Numbers, IntegralAndTexts) {
  EXPECT_TRUE(IsIntegral(ParseFloat("3.0")));
  EXPECT_TRUE(IsIntegral(ParseFloat("-0")));
  EXPECT_TRUE(IsIntegral(ParseFloat("9.2e18")));
  EXPECT_FALSE(IsIntegral(ParseFloat("9223372036854775807")));  // rounds to 2^63
  EXPECT_FALSE(IsIntegral(ParseFloat("1e20")));
  EXPECT_FALSE(IsIntegral(ParseFloat("1e400")));
  // Literals: short plain integers directly, others through the float.
  EXPECT_TRUE(IsIntegral(std::string_view("-12")));
  EXPECT_TRUE(IsIntegral(std::string_view("2.0")));
  EXPECT_FALSE(IsIntegral(std::string_view("2.5")));
  EXPECT_TRUE(IsIntegral(std::string_view("9000000000000000000")));
  // Twenty-one digits, beyond the range of a 64-bit integer.
  EXPECT_FALSE(IsIntegral(std::string_view("123456789012345678901")));
  bool overflow = false;
  ParseFloat("1e400", &overflow);
  EXPECT_TRUE(overflow);
  // The flag is still true from the call before, so this also shows that ParseFloat clears it.
  // Underflow gives zero and does not count as overflow.
  EXPECT_EQ(ParseFloat("1e-400", &overflow), 0.0);
  EXPECT_FALSE(overflow);

  // The exponent form starts at 1e6 and below 0.0001; the pairs around both bounds pin the switch.
  EXPECT_EQ(FormatG(1e6), "1e+06");
  EXPECT_EQ(FormatG(0.00001), "1e-05");
  EXPECT_EQ(FormatG(0.0001), "0.0001");
  EXPECT_EQ(FormatG(123456), "123456");
  EXPECT_EQ(FormatG(1234567), "1.234567e+06");
  EXPECT_EQ(FormatG(0.1), "0.1");
  EXPECT_EQ(FormatG(1e100), "1e+100");
  EXPECT_EQ(LimitText(10), "10");
  EXPECT_EQ(LimitText(0.5), "0.5");
  // FormatG would write an exponent at this size; LimitText stays with plain digits until a larger
  // bound.
  EXPECT_EQ(LimitText(1e7), "10000000");
  EXPECT_EQ(LimitText(1e16), "1e+16");
  // Compares by value, unlike the decoder's texts: the sign of zero and trailing zeros disappear.
  EXPECT_EQ(NumberValueText("-0"), "0");
  EXPECT_EQ(NumberValueText("2.50"), "2.5");
}

}  // namespace
}  // namespace orv::jsonschema
