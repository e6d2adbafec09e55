/*
 * Parses small GraphQL documents and checks what QueryDepth returns for them. A table covers
 * nesting, fragments, choice of operation and errors, and a generated chain of fragments checks
 * that the work stays bounded.
 */
#include "platform/graphql/query_depth.hpp"

#include <gtest/gtest.h>

#include "platform/graphql/document_parser.hpp"

namespace orv::platform::graphql {
namespace {

TEST(QueryDepth, FieldsNestFragmentsAddNothing) {
  struct Case {
    const char* query;
    const char* operation;
    int depth;  // -1: an error
  } cases[] = {
      {"{ a }", "", 1},
      {"{ a { b { c } } d }", "", 3},
      {"query Q { a { ...F } } fragment F on T { b { c } }", "Q", 3},
      {"{ a { ... on T { b } } }", "", 2},
      {"query A { a } query B { a { b } }", "B", 2},
      {"query A { a } query B { a { b } }", "", -1},
      {"{ a { ...Missing } }", "", -1},
      {"{ ...F } fragment F on T { ...G } fragment G on T { ...F }", "", -1},
      {"{ a }", "Other", -1},
  };
  for (const auto& c : cases) {
    auto document = ParseDocument(c.query);
    ASSERT_TRUE(document) << c.query;
    auto depth = QueryDepth(*document, c.operation);
    // The parse above has to succeed even for these rows, so the error comes from QueryDepth and
    // not from the parser.
    if (c.depth < 0) {
      EXPECT_FALSE(depth) << c.query;
    } else {
      ASSERT_TRUE(depth) << c.query << ": " << depth.error().message;
      EXPECT_EQ(*depth, c.depth) << c.query;
    }
  }
}

// Forty fragments each spreading the next twice: measured once each, not 2^40 times.
TEST(QueryDepth, FragmentsSpreadManyTimesAreMeasuredOnce) {
  std::string query = "{ ...F0 }";
  for (int i = 0; i < 40; ++i) {
    query += " fragment F" + std::to_string(i) + " on T { a { ...F" + std::to_string(i + 1) +
             " } b { ...F" + std::to_string(i + 1) + " } }";
  }
  query += " fragment F40 on T { leaf }";
  auto document = ParseDocument(query);
  ASSERT_TRUE(document);
  auto depth = QueryDepth(*document, "");
  ASSERT_TRUE(depth);
  // F0 to F39 each add one level, through a or b, which makes 40; the leaf in F40 is one more, so
  // 41.
  EXPECT_EQ(*depth, 41);
}

}  // namespace
}  // namespace orv::platform::graphql
