/*
 * Checks the two readers of a single top-level member with tables of texts and expected results.
 * Read turns ReadStringMember's flag and out-parameter into one optional, so a refusal and a found
 * string compare in one step; the raw-text cases call RawMemberText directly. The tables fix which
 * of several matching names wins and how a broken text is treated: the first reader refuses it
 * whole, the second may still return a match made before the break.
 */
#include "lib/record/json_member.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::record {
namespace {

std::optional<std::string> Read(std::string_view text, std::string_view name) {
  // The old content must be replaced, not appended to: without the reader's clear, the case whose
  // h is empty would give "left over" instead of "".
  std::string value = "left over";
  if (!ReadStringMember(text, name, value)) return std::nullopt;
  return value;
}

TEST(JsonMember, ReadsOneStringMember) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"org":"o1","id":"k","h":"sha256"})", "sha256"},
      {" {\n\t\"h\" : \"murmur64\" }\r\n", "murmur64"},
      {R"({"H":"upper"})", "upper"},
      {R"({"h":"exact","H":"folded"})", "exact"},
      {R"({"H":"folded","h":"exact"})", "exact"},
      {R"({"h":"first","h":"last"})", "last"},
      {R"({"\u0068":"escaped name"})", "escaped name"},
      {R"({"h":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})", "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80"},
      {"{\"h\":\"caf\xc3\xa9\"}", "caf\xc3\xa9"},
      {R"({"org":{"h":"nested"},"list":[1,-2.5e+3,true,false,null,{},[]],"h":""})", ""},
      // Present but not a string, or missing.
      {R"({"h":5})", std::nullopt},
      {R"({"h":null})", std::nullopt},
      {R"({"h":["x"]})", std::nullopt},
      {R"({"hh":"x","":"y"})", std::nullopt},
      {R"({})", std::nullopt},
      // Not one valid object.
      {R"(["h","x"])", std::nullopt},
      {R"("h")", std::nullopt},
      {R"({"h":"x"} {})", std::nullopt},
      {R"({"h":"x",})", std::nullopt},
      {R"({"h":"x")", std::nullopt},
      {R"({"h":"x","n":01})", std::nullopt},
      {R"({"h":"x","n":1.})", std::nullopt},
      {R"({"h":"x","n":tru})", std::nullopt},
      {R"({"h":"x\q"})", std::nullopt},
      {R"({"h":"\ud83d"})", std::nullopt},
      {R"({"h":"\ude00"})", std::nullopt},
      {"{\"h\":\"tab\there\"}", std::nullopt},
      {"{\"h\":\"\xc3\"}", std::nullopt},
      {"{\"h\":\"x\",\"bad\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.text, "h"), c.want) << c.text;
  }
}

TEST(JsonMember, LongerNamesMatchWithoutRegardToCase) {
  // Both names match only when folded, so they rank equal and the later one wins. On the next line
  // the exact name ranks 2, and the later folded one, ranking 1, cannot displace it.
  EXPECT_EQ(Read(R"({"ORG":"a","Org":"b"})", "org"), "b");
  EXPECT_EQ(Read(R"({"org":"a","ORG":"b"})", "org"), "a");
  // "or" ends after two of the three wanted bytes, and "orgs" has a byte left over, so both rank
  // 0.
  EXPECT_EQ(Read(R"({"or":"a","orgs":"b"})", "org"), std::nullopt);
}

TEST(JsonMember, RefusesNestingDeeperThanItFollows) {
  // The member h is already matched when the arrays are reached, yet the text is refused as a
  // whole: the outermost array is depth 1, and the scanner gives up once the depth passes
  // kMaxDepth, 512. The 100 arrays further down stay within it.
  std::string deep = R"({"h":"x","n":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(Read(deep, "h"), std::nullopt);
  std::string shallow = R"({"h":"x","n":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(Read(shallow, "h"), "x");
}

TEST(JsonMember, RawTextOfOneTopLevelMember) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> raw;
  } cases[] = {
      {R"({"a":1,"api_definition":{"name":"x","n":{"b":"}"}},"z":[)",
       R"({"name":"x","n":{"b":"}"}})"},
      {R"({"api_definition":"{\"name\":1}"})", R"({\"name\":1})"},
      {R"( { "api_definition" : null } )", "null"},
      {R"({"api_definition":{"name":}})", R"({"name":})"},  // balanced, not checked further
      {R"({"x":{"api_definition":1}})", std::nullopt},      // not at the top
      {R"({"API_DEFINITION":{}})", std::nullopt},           // names match exactly
      {R"({"a":1 "api_definition":{}})", std::nullopt},     // cannot be scanned up to it
      {R"({"api_definition":{"a":1)", std::nullopt},        // ends inside the member
      {"[]", std::nullopt},
      {"", std::nullopt},
      // The member the decoder applies: the last of equal names, names compared decoded.
      {R"({"api_definition":{"a":1},"api_definition":{"b":2}})", R"({"b":2})"},
      {R"({"api_definition":{"a":1},"api\u005fdefinition":[2]})", "[2]"},
      {R"({"api_definition":{"a":1},"API_DEFINITION":[2]})", R"({"a":1})"},
      {R"({"api_definition":{"a":1},"api_definition":{"b":2} "z")", R"({"b":2})"},
  };
  // The returned view points into c.text; the comparison is by content.
  for (const auto& c : cases) EXPECT_EQ(RawMemberText(c.text, "api_definition"), c.raw) << c.text;
}

}  // namespace
}  // namespace orv::record
