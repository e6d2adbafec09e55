/*
 * Holds ReadPlainStringMembers to the full parser: a table says which texts it accepts, and for
 * each accepted one the members are rebuilt as a Json object and compared with what ParseJson
 * gives. Refused texts are checked only for being refused. A last test covers lookup by name.
 */
#include "lib/record/json_plain_members.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/record/json.hpp"

namespace orv::record {
namespace {

// Every text read is read as the full parser reads it (the same object, member for member);
// every other text is refused, whether valid JSON or not, so that its reader falls back.
TEST(JsonPlainMembers, ReadsOnlyWhatTheFullParserReadsTheSame) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const std::vector<Case> cases = {
      {"a record as this system writes it",
       R"({"ForSection":"dashboard","OrgID":"65ca23df0000000000000000","EmailAddress":"a@b.test","GroupID":"","DisplayName":"Ann Lee"})",
       true},
      {"an envelope", R"({"Status":"OK","Message":"SSO Nonce created","Meta":"NjVjYTIz"})", true},
      {"whitespace around every token", " {\n\t\"a\" : \"x y\" ,\r\n \"b\":\"\" } \n", true},
      {"no members", "{}", true},
      {"no members, spaced", " { } ", true},
      {"eight members", R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8"})",
       true},
      {"nine members",
       R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","i":"9"})", false},
      {"an escape in a value", R"({"a":"x\"y"})", false},
      {"an escaped name", R"({"\u0061":"x"})", false},
      {"a byte beyond ASCII", "{\"a\":\"caf\xc3\xa9\"}", false},
      {"a control byte in a string", "{\"a\":\"x\ty\"}", false},
      {"a number", R"({"a":1})", false},
      {"null", R"({"a":null})", false},
      {"a nested object", R"({"a":{"b":"c"}})", false},
      {"the same name twice", R"({"a":"1","a":"2"})", false},
      {"names differing in case", R"({"a":"1","A":"2"})", true},
      {"text after the object", R"({"a":"1"} x)", false},
      {"a second object", R"({"a":"1"}{})", false},
      {"a trailing comma", R"({"a":"1",})", false},
      {"no colon", R"({"a" "1"})", false},
      {"an unterminated string", R"({"a":"1)", false},
      {"no closing brace", R"({"a":"1")", false},
      {"an array", R"(["a"])", false},
      {"a string", R"("a")", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The members are views into c.text, which outlives them because the table owns the string.
    auto members = ReadPlainStringMembers(c.text);
    ASSERT_EQ(members.has_value(), c.read);
    if (!members) continue;
    Json built = Json::object();
    for (const auto& [name, value] : *members) built[std::string(name)] = std::string(value);
    auto parsed = ParseJson(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(built, *parsed);
    // Building the object merges equal names, so comparing the objects alone would not show that a
    // name had been returned twice. The count is taken before that merge: for a text with the name
    // a given twice it would be 2 against the parser's 1.
    EXPECT_EQ(members->count, parsed->size());
  }
}

TEST(JsonPlainMembers, FindsByExactName) {
  // Meta and meta differ in one byte, so neither counts as a repeat and both are kept. Find
  // compares bytes as well, which is why META finds nothing.
  auto members = ReadPlainStringMembers(R"({"Meta":"n1","meta":"n2","Status":"OK"})");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->Find("Meta"), "n1");
  EXPECT_EQ(members->Find("meta"), "n2");
  EXPECT_EQ(members->Find("META"), std::nullopt);
  EXPECT_EQ(members->Find("Message"), std::nullopt);
}

}  // namespace
}  // namespace orv::record
