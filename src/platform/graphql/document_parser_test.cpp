/*
 * Checks the parser from both sides: one dense document has to yield the expected syntax tree,
 * with values decoded or kept as text, and a list of malformed or too deeply nested texts has to
 * be refused one by one.
 */
#include "platform/graphql/document_parser.hpp"

#include <gtest/gtest.h>

#include "platform/graphql/limits.hpp"

namespace orv::platform::graphql {
namespace {

TEST(DocumentParser, ReadsOperationsFragmentsAndValues) {
  auto doc = ParseDocument(R"(
    query Q($a: [Int!]! = [1], $b: In @dir) @op {
      alias: field(x: $a, y: {k: "\u00e9\uD83D\uDE00", l: [ENUM, null, -1.5e3]}, z: """
          block
            text
      """) @skip(if: false) { ...F ... on T { n } ... @include(if: true) { m } }
    }
    fragment F on T { n }
  )");
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_EQ(doc->operations.size(), 1u);
  const auto& op = doc->operations[0];
  EXPECT_EQ(op.name, "Q");
  EXPECT_EQ(op.variables[0].type->ToString(), "[Int!]!");
  const auto& field = op.selection_set.selections[0];
  EXPECT_EQ(field.alias, "alias");
  EXPECT_EQ(field.name, "field");
  // The two-byte character comes from the first escape, and the surrogate pair joins into a single
  // four-byte UTF-8 character rather than two separate ones.
  EXPECT_EQ(field.arguments[1].value.fields[0].second.text, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(field.arguments[1].value.fields[1].second.items[2].text, "-1.5e3");
  // The blank first and last lines go, and the ten spaces both text lines share are stripped, so
  // "text" keeps only its two extra spaces.
  EXPECT_EQ(field.arguments[2].value.text, "block\n  text");
  ASSERT_EQ(field.selection_set->selections.size(), 3u);
  EXPECT_EQ(field.selection_set->selections[1].type_condition, "T");
  EXPECT_TRUE(field.selection_set->selections[2].type_condition.empty());
  EXPECT_EQ(doc->fragments[0].type_condition, "T");
}

TEST(DocumentParser, RefusesMalformedDocuments) {
  std::string deep_values = "{ f(a: " + std::string(kMaxNestingDepth + 2, '[') + std::string(kMaxNestingDepth + 2, ']') + ") }";
  std::string deep_sets;
  // The inclusive bound gives kMaxNestingDepth + 1 nested sets, one past the limit; with "<" the
  // document would stay within it.
  for (int i = 0; i <= kMaxNestingDepth; ++i) deep_sets += "{ a ";
  for (int i = 0; i <= kMaxNestingDepth; ++i) deep_sets += "}";
  for (const std::string& text : std::vector<std::string>{
           "", "{", "{ }", "{ a(b: ) }", "{ a(b: $) }", "{ a(b: 01) }", "{ a(b: 1.) }", "{ a(b: \"x) }",
           "{ a(b: \"\\q\") }", "{ a(b: \"\\uD800\") }", "{ a(b: \"\"\"x) }", "fragment on on T { a }",
           "query ($v) { a }", "{ a } }", "type T { a: Int }", "{ a @ }", "{ ...on }", "query Q($v: Int = $w) { a }",
           "{ a(b: 1)(c: 2) }", "\x01", deep_values, deep_sets}) {
    EXPECT_FALSE(ParseDocument(text)) << text;
  }
}

}  // namespace
}  // namespace orv::platform::graphql
