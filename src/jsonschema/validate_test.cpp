/*
 * Checks the validator's results for the keywords that apply to all kinds of values, and for
 * numbers, arrays and objects, mostly through a table of schema, document and expected error
 * texts. Separate tests open up single errors to compare their type, field, context, details and
 * value. The rest cover limits: schemas that refer to themselves without end, a document that
 * can't be parsed, and one schema used by several threads at once. Each validation loads its
 * document anew, while the schema may be reused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/jsonschema_errors.hpp"

namespace orv::jsonschema::test {
namespace {

struct WalkCase {
  // Shown in the trace of a failing row, so it should be unique within the table.
  const char* name;
  std::string schema;
  std::string document;
  // Each text is the error's field, a colon and its description, in the order recorded; an empty
  // list means the document is accepted.
  Texts expected;
};

// Rows fix choices that are easy to break. With anyOf and the document 5, the branch expecting a
// string loses to the integer branch, whose "minimum" error is the one merged in; equal branches
// go to the earlier one. Integers are judged by value, so 3.0 and 1e2 pass but 1e20 doesn't fit,
// whereas enum and uniqueItems compare literal texts, so 1 and 1.0 differ. 0.3 is no multiple of
// 0.1 because the division is done in binary floating point. In ItemCounts the limits contradict
// each other so that two items break both.
const std::vector<WalkCase> kWalkCases = {
    WalkCase{"EmptySchemaTakesObject", "{}", R"({"a":[1,null]})", {}},
    WalkCase{"EmptySchemaTakesString", "{}", R"("x")", {}},
    WalkCase{"IntegerTakesWholeFloat", R"({"type":"integer"})", "3.0", {}},
    WalkCase{"IntegerTakesExponent", R"({"type":"integer"})", "1e2", {}},
    WalkCase{"IntegerTakesNegativeZero", R"({"type":"integer"})", "-0", {}},
    WalkCase{"IntegerRefusesFraction",
             R"({"type":"integer"})",
             "3.5",
             {"(root): Invalid type. Expected: integer, given: number"}},
    WalkCase{"IntegerRefusesBeyondInt64",
             R"({"type":"integer"})",
             "1e20",
             {"(root): Invalid type. Expected: integer, given: number"}},
    WalkCase{"TypeListNamesAllTypes",
             R"({"type":["string","null"]})",
             "5",
             {"(root): Invalid type. Expected: [string,null], given: integer"}},
    WalkCase{"TypeErrorStopsOtherChecks",
             R"({"type":"string","minLength":3})",
             "5",
             {"(root): Invalid type. Expected: string, given: integer"}},
    WalkCase{"TypeErrorForNull",
             R"({"type":"string","minLength":3})",
             "null",
             {"(root): Invalid type. Expected: string, given: null"}},
    WalkCase{"AnyOfReportsBestBranch",
             R"({"anyOf":[{"type":"string"},{"type":"integer","minimum":10}]})",
             "5",
             {"(root): Must validate at least one schema (anyOf)",
              "(root): Must be greater than or equal to 10"}},
    WalkCase{"AnyOfTieTakesEarliest",
             R"({"anyOf":[{"minimum":10},{"maximum":1}]})",
             "5",
             {"(root): Must validate at least one schema (anyOf)",
              "(root): Must be greater than or equal to 10"}},
    WalkCase{"AnyOfPassingBranch", R"({"anyOf":[{"type":"string"},{"minimum":1}]})", "5", {}},
    WalkCase{"OneOfTwoPassing",
             R"({"oneOf":[{},{}]})",
             "true",
             {"(root): Must validate one and only one schema (oneOf)"}},
    WalkCase{"OneOfNonePassingMergesBest",
             R"({"oneOf":[{"type":"string"},{"type":"integer","maximum":3}]})",
             "5",
             {"(root): Must validate one and only one schema (oneOf)",
              "(root): Must be less than or equal to 3"}},
    WalkCase{"OneOfExactlyOne", R"({"oneOf":[{"type":"string"},{"maximum":9}]})", "5", {}},
    WalkCase{
        "AllOfBranchErrorsThenAllOf",
        R"({"allOf":[{"minimum":5},{"maximum":1}]})",
        "3",
        {"(root): Must be greater than or equal to 5", "(root): Must be less than or equal to 1",
         "(root): Must validate all the schemas (allOf)"}},
    WalkCase{"NotRefusesMatch",
             R"({"not":{"type":"string"}})",
             R"("x")",
             {"(root): Must not validate the schema (not)"}},
    WalkCase{"NotTakesMismatch", R"({"not":{"type":"string"}})", "1", {}},
    WalkCase{"ItemsPathEndsInIndex",
             R"({"items":{"type":"string"}})",
             R"(["a",1])",
             {"1: Invalid type. Expected: string, given: integer"}},
    WalkCase{"PositionalItemsAndNoAdditional",
             R"({"items":[{"type":"string"}],"additionalItems":false})",
             R"(["a",1,2])",
             {"(root): No additional items allowed on array"}},
    WalkCase{"AdditionalItemsSchema",
             R"({"items":[{}],"additionalItems":{"type":"string"}})",
             R"([1,"b",3])",
             {"2: Invalid type. Expected: string, given: integer"}},
    WalkCase{"AdditionalItemsWithoutItemsIgnored", R"({"additionalItems":false})", R"([1,2])", {}},
    WalkCase{
        "ItemCounts",
        R"({"minItems":3,"maxItems":1})",
        R"([1,2])",
        {"(root): Array must have at least 3 items", "(root): Array must have at most 1 items"}},
    WalkCase{"UniqueItemsOneErrorPerRepeat",
             R"({"uniqueItems":true})",
             "[1,1,1]",
             {"(root): array items must be unique", "(root): array items must be unique"}},
    WalkCase{"UniqueItemsComparesTexts", R"({"uniqueItems":true})", "[1,1.0]", {}},
    WalkCase{"EnumComparesMembersSorted", R"({"enum":[{"b":1,"a":2}]})", R"({"a":2,"b":1})", {}},
    WalkCase{"EnumComparesNumberTexts",
             R"({"enum":[1]})",
             "1.0",
             {"(root): (root) must be one of the following: 1"}},
    WalkCase{"EnumShowsJsonTextsAtMember",
             R"({"properties":{"c":{"enum":["red","blue"]}}})",
             R"({"c":"x"})",
             {"c: c must be one of the following: \"red\", \"blue\""}},
    WalkCase{"MultipleOfInFloats",
             R"({"multipleOf":0.1})",
             "0.3",
             {"(root): Must be a multiple of 0.1"}},
    WalkCase{"MultipleOfWhole", R"({"multipleOf":0.5})", "2.5", {}},
    WalkCase{"MultipleOfShownInExponentForm",
             R"({"multipleOf":1000000})",
             "5",
             {"(root): Must be a multiple of 1e+06"}},
    WalkCase{"ExclusiveMaximum",
             R"({"maximum":10,"exclusiveMaximum":true})",
             "10",
             {"(root): Must be less than 10"}},
    WalkCase{"ExclusiveMinimum",
             R"({"minimum":2,"exclusiveMinimum":true})",
             "2",
             {"(root): Must be greater than 2"}},
    WalkCase{"FractionalMinimum",
             R"({"minimum":0.5})",
             "0",
             {"(root): Must be greater than or equal to 0.5"}},
    WalkCase{"AdditionalPropertyRefused",
             R"({"properties":{"a":{}},"additionalProperties":false})",
             R"({"a":1,"b":2})",
             {"b: Additional property b is not allowed"}},
    WalkCase{"PatternPropertyFailure",
             R"({"patternProperties":{"^x":{"type":"string"}}})",
             R"({"x1":5})",
             {"x1: Invalid type. Expected: string, given: integer",
              "x1: Property \"x1\" has a value that fails the schema of pattern \"^x\""}},
    WalkCase{"PatternPropertyFailureWithOpenAdditional",
             R"({"patternProperties":{"^x":{"type":"string"}},"additionalProperties":true})",
             R"({"x1":5})",
             {"x1: Invalid type. Expected: string, given: integer",
              "x1: Property \"x1\" has a value that fails the schema of pattern \"^x\""}},
    WalkCase{"PatternPropertyNotMatching",
             R"({"patternProperties":{"^x":{"type":"string"}}})",
             R"({"y":5})",
             {}},
    WalkCase{"PatternPropertyCoversUndeclared",
             R"({"patternProperties":{"^x":{}},"additionalProperties":false})",
             R"({"x1":5,"y":1})",
             {"y: Additional property y is not allowed"}},
    WalkCase{"AdditionalPropertiesSchemaKeepsObjectPath",
             R"({"additionalProperties":{"type":"string"}})",
             R"({"n":1})",
             {"(root): Invalid type. Expected: string, given: integer"}},
    WalkCase{"RequiredNamesProperty", R"({"required":["name"]})", "{}", {"name: name is required"}},
    WalkCase{"NestedMemberErrorsNameTheWholePath",
             R"({"properties":{"o":{"properties":{"a":{}},"additionalProperties":false,)"
             R"("required":["r"],"patternProperties":{"^p":{"type":"string"}}}}})",
             R"({"o":{"a":1,"b":2,"p1":3}})",
             {"o.r: r is required", "o.b: Additional property b is not allowed",
              "o.p1: Invalid type. Expected: string, given: integer",
              "o.p1: Additional property p1 is not allowed"}},
    WalkCase{"NestedPatternPropertyFailure",
             R"({"properties":{"versions":{"patternProperties":{"^[a-z]+$":{"required":["e"]}}}}})",
             R"({"versions":{"main":{}}})",
             {"versions.main.e: e is required",
              "versions.main: Property \"main\" has a value that fails the schema of pattern "
              "\"^[a-z]+$\""}},
    WalkCase{"TooFewProperties",
             R"({"minProperties":2})",
             R"({"a":1})",
             {"(root): Must have at least 2 properties"}},
    WalkCase{"TooManyProperties",
             R"({"maxProperties":1})",
             R"({"a":1,"b":2})",
             {"(root): Must have at most 1 properties"}},
    WalkCase{"DependencyNames",
             R"({"dependencies":{"a":["b"]}})",
             R"({"a":1})",
             {"(root): Has a dependency on b"}},
    WalkCase{"DependencySchema",
             R"({"dependencies":{"a":{"required":["c"]}}})",
             R"({"a":1})",
             {"c: c is required"}},
    WalkCase{"RefIgnoresSiblings",
             R"({"definitions":{"s":{"type":"string"}},"$ref":"#/definitions/s","minLength":9})",
             R"("ab")",
             {}},
    WalkCase{
        "RefChecksTarget",
        R"({"definitions":{"s":{"type":"string"}},"properties":{"p":{"$ref":"#/definitions/s"}}})",
        R"({"p":1})",
        {"p: Invalid type. Expected: string, given: integer"}},
    WalkCase{"RecursiveRefFollowsDocument",
             R"({"type":"object","properties":{"child":{"$ref":"#"}},"required":["v"]})",
             R"({"v":1,"child":{"v":2,"child":{}}})",
             {"child.child.v: v is required"}},
    WalkCase{"ReferenceLoopAcceptsAnything",
             R"({"definitions":{"a":{"$ref":"#/definitions/a"}},"$ref":"#/definitions/a"})",
             "[1]",
             {}},
    WalkCase{"NestedPaths",
             R"({"properties":{"user":{"properties":{"emails":{"items":{"format":"email"}}}}}})",
             R"({"user":{"emails":["a@b.co","nope"]}})",
             {"user.emails.1: Does not match format 'email'"}}};

// Order is part of the contract here. In the nested object row the missing "r" is reported before
// any member is looked at, then "b" and "p1" follow in name order, and within "p1" the error of
// the pattern's schema comes before the one about the property itself.
TEST(Validation, ReportsErrorsInOrder) {
  for (const auto& c : kWalkCases) {
    // Attaches the row's name to any failure until the end of this loop pass.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after one fails.
    EXPECT_EQ(ErrorsOf(c.schema, c.document), c.expected) << c.schema << " / " << c.document;
  }
}

// A missing property has no value of its own, so the error's field and its context differ: the
// field names the absent property, while the context stays at the object that lacks it.
TEST(Validation, RequiredErrorCarriesItsParts) {
  auto schema = Schema::New(*NewStringLoader(R"({"required":["name"]})"));
  ASSERT_TRUE(schema);
  auto result = (*schema)->Validate(*NewStringLoader("{}"));
  ASSERT_TRUE(result);
  // Stops the test unless there is exactly one error, as the reference taken next needs an element
  // to bind to.
  ASSERT_EQ(result->Errors().size(), 1u);
  // Refers into the list owned by result, so result must stay alive while e is used.
  const ResultError& e = result->Errors()[0];
  EXPECT_EQ(e.Type(), "required");
  EXPECT_EQ(e.Description(), "name is required");
  EXPECT_EQ(e.Field(), "name");
  EXPECT_EQ(e.Context().String(), "(root)");
  // The count guards against further entries slipping into the details; both expected ones hold
  // the same name because the field of a required error is the property.
  ASSERT_EQ(e.Details().size(), 2u);
  EXPECT_EQ(std::get<std::string>(e.Details().at("property")), "name");
  EXPECT_EQ(std::get<std::string>(e.Details().at("field")), "name");
  EXPECT_FALSE(result->Valid());
}

// The value kept in a "maximum" error is the number printed again from its floating point form,
// not the literal that Value stores. So 10.50 loses its trailing zero, 2e1 becomes 20, and the
// twenty digit integer is rounded to seventeen significant digits and shown with an exponent.
TEST(Validation, NumberErrorsRecordNumberText) {
  struct Case {
    std::string document;
    std::string value;
  };
  // Every document is above 10, so each one yields a single error under the same schema.
  for (const auto& c : {Case{"11", "11"}, Case{"10.50", "10.5"}, Case{"2e1", "20"},
                        Case{"12345678901234567890", "1.2345678901234567e+19"}}) {
    auto schema = Schema::New(*NewStringLoader(R"({"maximum":10})"));
    ASSERT_TRUE(schema);
    auto result = (*schema)->Validate(*NewStringLoader(c.document));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Errors().size(), 1u) << c.document;
    EXPECT_EQ(result->Errors()[0].GetValue().Text(), c.value) << c.document;
    // The type names the inclusive comparison, since the schema doesn't set exclusiveMaximum.
    EXPECT_EQ(result->Errors()[0].Type(), "number_lte");
  }
}

// The context keeps every step from the root, with array positions as plain decimal steps. String
// joins them with a dot unless given another separator, and Field is the same path without the
// leading "(root)". Only an error at the root itself shows "(root)" as its field.
TEST(Validation, NestedContextHeads) {
  auto schema = Schema::New(*NewStringLoader(
      R"({"properties":{"user":{"properties":{"emails":{"items":{"type":"string"}}}}}})"));
  ASSERT_TRUE(schema);
  auto result = (*schema)->Validate(*NewStringLoader(R"({"user":{"emails":[1]}})"));
  ASSERT_TRUE(result);
  // The number 1 inside "emails" is the one value that breaks its schema, which puts the error
  // four steps deep.
  ASSERT_EQ(result->Errors().size(), 1u);
  EXPECT_EQ(result->Errors()[0].Context().String(), "(root).user.emails.0");
  EXPECT_EQ(result->Errors()[0].Context().String("/"), "(root)/user/emails/0");
  EXPECT_EQ(result->Errors()[0].Field(), "user.emails.0");
}

// The schema's allOf leads back to the schema itself and applies it to the same value, so the walk
// never moves down the document and nothing in the document can end it. A nesting limit has to
// stop it, and the test passes only if that happens before the stack runs out.
TEST(Validation, EndlessCombinationLoopEndsWithInternalError) {
  auto errors = ErrorsOf(R"({"allOf":[{"$ref":"#"}]})", "1");
  ASSERT_FALSE(errors.empty());
  // The limit's error comes first because it is recorded at the deepest level; a branch's errors
  // precede the allOf error of the level around it, and those follow while the walk unwinds.
  EXPECT_EQ(errors[0], "(root): Internal Error validation nesting is too deep");
}

// With two branches that both return to the root, each level doubles the work: ten levels already
// mean about a thousand checks, and twenty about a million. A nesting limit alone would not end
// this in reasonable time, so the walk also has to stop after a bounded number of steps.
TEST(Validation, ExponentialCombinationStopsWithInternalError) {
  auto errors = ErrorsOf(R"({"allOf":[{"$ref":"#"},{"$ref":"#"}]})", "1");
  ASSERT_FALSE(errors.empty());
  // Looked for at the end, since errors from the nested walks may stand before it.
  EXPECT_EQ(errors.back(), "(root): Internal Error validation is too complex");
}

// The empty schema accepts every value, so the only possible error is one from reading the
// document. Empty text is refused with EOF, and ErrorsOf returns that refusal as a text of its own
// in place of validation errors.
TEST(Validation, DocumentThatIsNotJsonIsAnError) {
  EXPECT_EQ(ErrorsOf("{}", ""), Texts{"document refused: EOF"});
}

// Validates 800 documents, 200 on each of four threads, with a single schema and no lock around
// it. Validate therefore must not keep any changing state in the schema; a data race may show up
// here as wrong errors, or more dependably under a thread sanitizer.
TEST(Validation, SchemaServesManyThreads) {
  auto schema = Schema::New(*NewStringLoader(
      R"({"type":"object","properties":{"a":{"type":"string","minLength":3}},"required":["b"]})"));
  ASSERT_TRUE(schema);
  // Pointing to a const Schema limits the threads to its const methods.
  std::shared_ptr<const Schema> shared = std::move(*schema);
  std::vector<std::thread> threads;
  // Atomic because several threads may add to it at the same moment.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // Captures by reference, so shared and mismatches must outlive the threads; the joins below
    // ensure that.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The document has a short "a" and lacks "b", which gives two errors, with the required
        // one first.
        auto r = shared->Validate(*NewStringLoader(R"({"a":"x"})"));
        // The order of the conditions matters: the result is checked before it is used, and the
        // count before the two elements are read.
        if (!r || r->Errors().size() != 2 || r->Errors()[0].String() != "b: b is required" ||
            r->Errors()[1].String() != "a: String length must be greater than or equal to 3") {
          ++mismatches;
        }
      }
    });
  }
  // A std::thread destroyed while still joinable ends the program, and joining also makes every
  // increment visible to the check below.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace orv::jsonschema::test
