/*
 * Checks Schema::Parse from both sides: one schema that must be accepted, whose types,
 * descriptions, defaults and directives are then looked up, and a list of texts that must be
 * refused. Lookups give null for a name the schema does not hold, so absence is tested too.
 */
#include "platform/graphql/schema.hpp"

#include <gtest/gtest.h>

namespace orv::platform::graphql {
namespace {

TEST(GraphQLSchema, ParsesTypesDescriptionsDefaultsAndIgnoresUndeclaredMarkers) {
  auto schema = Schema::Parse(R"(
    # a comment, not a description
    schema { query: Query }
    "temporary type"
    scalar JSON
    enum State { active draft }
    union Result = Ok | Failure
    type Ok { value: JSON }
    type Failure { message: String @mapping(pathSelector: "Message") }
    input Filter {
      """
      multi
        line
      """
      page: Int! = 1
    }
    type Query { items(filter: Filter!): Result! @HttpJsonDataSource }
  )");
  ASSERT_TRUE(schema) << schema.error().message;
  const Schema& s = **schema;
  EXPECT_EQ(s.QueryType()->name, "Query");
  EXPECT_EQ(s.MutationType(), nullptr);
  EXPECT_EQ(s.Type("JSON")->description.value_or(""), "temporary type");
  const auto* page = s.Type("Filter")->InputField("page");
  ASSERT_NE(page, nullptr);
  // The indentation shared by the block string's lines is dropped, as are the line breaks at both
  // ends, while the two extra spaces before the second word remain.
  EXPECT_EQ(page->description.value_or(""), "multi\n  line");
  EXPECT_EQ(page->type->ToString(), "Int!");
  ASSERT_TRUE(page->default_value);
  EXPECT_EQ(page->default_value->text, "1");
  EXPECT_EQ(s.Type("Result")->members, (std::vector<std::string>{"Ok", "Failure"}));
  EXPECT_NE(s.Type("Int"), nullptr);       // used, so listed
  EXPECT_EQ(s.Type("ID"), nullptr);        // unused built-in scalars stay out
  EXPECT_NE(s.Type("__Schema"), nullptr);  // introspection types come with every schema
  EXPECT_NE(s.Directive("skip"), nullptr);
  // The marker is used on a field but not declared: parsing accepts it and adds no definition for
  // it.
  EXPECT_EQ(s.Directive("HttpJsonDataSource"), nullptr);
}

TEST(GraphQLSchema, RefusesBrokenSchemas) {
  // Besides syntax errors such as a missing brace, the texts break rules between types: Query as
  // an argument type, In as a field type, String as a union member.
  const char* cases[] = {
      "type Query { a: Missing }",
      "type Query { a: String } type Query { b: String }",
      "type Query { a(x: Query): String }",
      "input In { a: String } type Query { a: In }",
      "union U = String type Query { a: U }",
      "type Other { a: String }",
      "type Query { a: String",
      "type Query { a: [String }",
      "type __Own { a: String } type Query { a: String }",
      "enum E { } type Query { a: E }",
      "schema { query: Missing } type Query { a: String }",
      "directive @skip on FIELD type Query { a: String }",
      "type Query { a: String } extend type Query { b: String }",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Schema::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace orv::platform::graphql
