/*
 * Runs the string keywords of a schema against small JSON documents and compares the full list of
 * error texts, so a missing, extra or reordered error fails the test. A table feeds schema and
 * document text through ErrorsOf, which loads both and returns the errors as strings. A second
 * test calls Schema and Validate directly to look at the parts of one error that the strings don't
 * show: its type, details and kept value.
 */
#include <gtest/gtest.h>

#include "tests/support/jsonschema_errors.hpp"

namespace orv::jsonschema::test {
namespace {

// Turns on five checks at once, so one short document such as "abc" breaks them all and shows the
// order in which they report.
constexpr const char* kPolicy =
    R"({"type":"string","minLength":8,"minNumeric":1,"minSpecial":1,"multiCase":true,)"
    R"("disableSequential":true})";

struct StringCase {
  std::string schema;
  // A string document needs its own quotes inside the literal; without them, as in the row with
  // 12, it is a number and the string keywords don't apply.
  std::string document;  // JSON text
  Texts expected;
};

// Sequential runs ignore case and are reported in pieces of three, repeats in pieces of two:
// "aBCDefgh" gives aBC and Def with gh left over, and "QQQ123" gives QQ and 123 with one Q left
// over. Where a hex escape is followed by a letter that is also a hex digit, that letter is
// escaped too, since the compiler would otherwise read it as part of the escape.
const std::vector<StringCase> kStringKeywordsCases = {
    StringCase{kPolicy, R"("Pw7!kQzaX")", {}},
    StringCase{
        kPolicy,
        R"("abc")",
        {"(root): String length must be greater than or equal to 8",
         "(root): String must include at least 1 numeric characters",
         "(root): String must include at least 1 special characters (like '@', '$', '*' etc.)",
         "(root): String must include both lower and upper case characters",
         "(root): String must not include sequential chars: abc"}},
    // Length counts code points, not bytes.
    StringCase{R"({"minLength":5})", "\"caf\xc3\xa9s\"", {}},
    StringCase{R"({"maxLength":4})",
               "\"caf\xc3\xa9s\"",
               {"(root): String length must be less than or equal to 4"}},
    // Digits of other scripts and other numerals count as numeric.
    StringCase{R"({"minNumeric":1})", "\"abc\xd9\xa3\"", {}},
    StringCase{R"({"minNumeric":1})", "\"abc\xef\xbc\x93\"", {}},
    StringCase{R"({"minNumeric":1})", "\"abc\xe2\x85\xa2\"", {}},
    StringCase{R"({"minNumeric":2})",
               R"("a1")",
               {"(root): String must include at least 2 numeric characters"}},
    StringCase{R"({"minSpecial":1})",
               "\"\xc3\xbc\x62\x65r\xc3\xa4\"",
               {"(root): String must include at least 1 special characters (like '@', '$', '*' "
                "etc.)"}},
    StringCase{R"({"minSpecial":1})", R"("two words")", {}},
    StringCase{R"({"multiCase":true})", R"("ABC1")", {}},
    StringCase{R"({"multiCase":true})",
               R"("abc123")",
               {"(root): String must include both lower and upper case characters"}},
    StringCase{R"({"multiCase":true})",
               R"("123")",
               {"(root): String must include both lower and upper case characters"}},
    StringCase{R"({"multiCase":true})",
               "\"\xc7\x85\xc7\x88\"",
               {"(root): String must include both lower and upper case characters"}},
    StringCase{R"({"disableSequential":true})",
               R"("x1111y")",
               {"(root): String must not include sequential chars: 11, 11"}},
    StringCase{R"({"disableSequential":true})", R"("cba")", {}},
    StringCase{R"({"disableSequential":true})", R"("890")", {}},
    StringCase{R"({"disableSequential":true})", R"("yza")", {}},
    StringCase{R"({"disableSequential":true})", "\"\xc3\xa9\xc3\xa9\xc3\xa9\"", {}},
    StringCase{R"({"disableSequential":true})",
               R"("QQQ123")",
               {"(root): String must not include sequential chars: QQ, 123"}},
    StringCase{R"({"disableSequential":true})",
               R"("aBCDefgh")",
               {"(root): String must not include sequential chars: aBC, Def"}},
    StringCase{R"({"minNumeric":0,"multiCase":false,"disableSequential":false})", R"("abc")", {}},
    StringCase{R"({"minNumeric":1,"minLength":3})", "12", {}},
    StringCase{
        R"({"pattern":"^[a-z]+$"})", R"("abc1")", {"(root): Does not match pattern '^[a-z]+$'"}},
    StringCase{R"({"pattern":"b"})", R"("abc")", {}},
    StringCase{R"({"format":"ipv4"})", R"("1.2.3")", {"(root): Does not match format 'ipv4'"}}};

TEST(StringKeywords, ChecksInOrder) {
  for (const auto& c : kStringKeywordsCases) {
    EXPECT_EQ(ErrorsOf(c.schema, c.document), c.expected) << c.schema << " / " << c.document;
  }
}

// The document meets the length, digit, special character and case rules, so the sequence check is
// the sole source of errors.
TEST(StringKeywords, PasswordErrorsAreAtTheRoot) {
  auto schema = Schema::New(*NewStringLoader(kPolicy));
  ASSERT_TRUE(schema);
  auto result = (*schema)->Validate(*NewStringLoader(R"("Abcdefgh1!")"));
  ASSERT_TRUE(result);
  // Must be an ASSERT: the next line indexes the list and would read past its end if it were
  // empty.
  ASSERT_EQ(result->Errors().size(), 1u);
  const auto& e = result->Errors()[0];
  EXPECT_EQ(e.Type(), "disable_sequential");
  EXPECT_EQ(e.Field(), "(root)");
  // Details are variants, so std::get throws if the entry holds another type, and at() throws if
  // the key is absent.
  EXPECT_EQ(std::get<std::string>(e.Details().at("sequential_chars")), "Abc, def");
  EXPECT_EQ(e.GetValue().Text(), "Abcdefgh1!");
}

}  // namespace
}  // namespace orv::jsonschema::test
