/*
 * Checks operation selection, depth counting, restricted fields and the error document against
 * small inline queries. The table-driven tests parse a query, take its only operation through
 * SelectOperation with an empty name, and hand document and operation on to the function under
 * test. The restriction test also builds a schema and validates the query first, since
 * RestrictedFields resolves types through that schema.
 */
#include "platform/graphql/operation.hpp"

#include <gtest/gtest.h>

#include "platform/graphql/document_parser.hpp"

namespace orv::platform::graphql {
namespace {

constexpr std::string_view kRestrictionSchema = R"(
type Query { user(id: ID): User  node: Node  version: String }
interface Node { id: ID! }
type User implements Node { id: ID!  name: String  secret: String  friends: [User] }
type Bot implements Node { id: ID!  secret: String }
)";

std::shared_ptr<const Schema> RestrictionSchema() {
  auto schema = Schema::Parse(kRestrictionSchema);
  EXPECT_TRUE(schema) << schema.error().message;
  return *schema;
}

// A text that fails to parse is reported here and gives an empty document, so a bad query fails
// the test without dereferencing a result that holds no document.
Document ParseQuery(std::string_view text) {
  auto document = ParseDocument(text);
  EXPECT_TRUE(document) << document.error().message;
  return document ? *document : Document{};
}

TEST(GraphQLOperation, DepthCountsFieldLevelsWithFragmentsInPlace) {
  // The depth is the longest path, not a sum. In the fragment case user is 1, friends inside F is
  // 2 and name is 3, the spread adding nothing; in the last case the two aliased branches reach 2
  // and 3, so the answer is 3.
  struct Case {
    std::string_view query;
    int depth;
  } cases[] = {
      {"{ version }", 1},
      {"{ user { name } }", 2},
      {"{ user { friends { friends { name } } } }", 4},
      {"{ user { ...F } } fragment F on User { friends { name } }", 3},
      {"{ node { ... on User { friends { id } } } }", 3},
      {"{ a: user { id } b: user { friends { id } } }", 3},
  };
  for (const auto& c : cases) {
    Document document = ParseQuery(c.query);
    auto op = SelectOperation(document, "");
    ASSERT_TRUE(op) << c.query;
    EXPECT_EQ(OperationDepth(document, **op), c.depth) << c.query;
  }
}

TEST(GraphQLOperation, SelectsTheNamedOrOnlyOperation) {
  Document two = ParseQuery("query A { version } query B { user { id } }");
  auto b = SelectOperation(two, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->name, "B");
  // With two operations an empty name is ambiguous, whereas the depth cases above can pass one
  // because each holds a single operation.
  EXPECT_EQ(SelectOperation(two, "").error().message,
            "Must provide operation name if query contains multiple operations.");
  EXPECT_EQ(SelectOperation(two, "C").error().message, "Unknown operation named \"C\".");
}

TEST(GraphQLOperation, FindsRestrictedFieldsWhereverTheyAreSelected) {
  auto schema = RestrictionSchema();
  const FieldRestrictions restrictions = {{"User", {"secret"}}, {"Query", {"version"}}};
  // Expected messages stand in document order, and the comparison covers the whole list, so an
  // extra or repeated error fails too. The aliased case shows that the message carries the
  // schema's field name, secret, and not the alias hidden.
  struct Case {
    std::string_view query;
    std::vector<std::string> errors;
  } cases[] = {
      {"{ user { name } }", {}},
      {"{ user { secret } }", {"field: secret is restricted on type: User"}},
      {"{ version user { friends { secret } } }",
       {"field: version is restricted on type: Query",
        "field: secret is restricted on type: User"}},
      {"{ user { ...F } } fragment F on User { secret }",
       {"field: secret is restricted on type: User"}},
      {"{ node { ... on User { secret } } }", {"field: secret is restricted on type: User"}},
      // Bot's own field of the same name is not restricted.
      {"{ node { ... on Bot { secret } } }", {}},
      {"{ s: user { hidden: secret } }", {"field: secret is restricted on type: User"}},
  };
  for (const auto& c : cases) {
    Document document = ParseQuery(c.query);
    ASSERT_TRUE(Validate(*schema, document).empty()) << c.query;
    auto op = SelectOperation(document, "");
    ASSERT_TRUE(op);
    std::vector<std::string> found;
    for (const auto& e : RestrictedFields(*schema, document, **op, restrictions)) {
      found.push_back(e.message);
    }
    EXPECT_EQ(found, c.errors) << c.query;
  }
}

TEST(GraphQLOperation, ErrorDocumentListsMessagesAndLocations) {
  // The text is compared exactly, so member order and the absence of blanks are part of what is
  // checked.
  EXPECT_EQ(
      ErrorDocument({{"bad", {1, 3}}, {"worse", {}}}),
      R"({"errors":[{"message":"bad","locations":[{"line":1,"column":3}]},{"message":"worse"}]})");
}

}  // namespace
}  // namespace orv::platform::graphql
