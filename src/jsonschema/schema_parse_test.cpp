/*
 * Pins down which schemas the parser accepts and the exact text of each refusal. One table of
 * small schemas covers the keywords, and separate tests cover reference siblings, type lists, the
 * root's name and the limits on depth and length. The last test repeats deep input on a thread
 * with little stack, where a refusal is expected instead of a crash.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "jsonschema/decode.hpp"
#include "tests/support/jsonschema_errors.hpp"

namespace orv::jsonschema::test {
namespace {

struct ParseCase {
  std::string schema;
  std::string refusal;  // "" when the schema is accepted
};

// Neighbouring entries mark the edges of a rule. The count 2147483647 passes and 2147483648 does
// not; minLength 10 with maxLength 5 is refused, but the same numbers for minItems and maxItems
// are accepted. An enum may hold 1 and 1.0 together but not 1 twice, nor one object in two key
// orders. The last entry is a reference to itself, which is accepted because the parser marks such
// loops instead of refusing them.
const std::vector<ParseCase> kSchemaParsingCases = {
    ParseCase{"[]", "Invalid type. Expected: object, given: schema"},
    ParseCase{R"("x")", "Invalid type. Expected: object, given: schema"},
    ParseCase{R"({"type":["string","strnig"]})", "strnig is not a valid type -- "},
    ParseCase{R"({"type":"strnig"})", "strnig is not a valid type -- "},
    ParseCase{R"({"type":["string","string"]})", "string type is duplicated"},
    ParseCase{R"({"type":[1]})", "Invalid type. Expected: string/array of strings, given: type"},
    ParseCase{R"({"type":{}})", "Invalid type. Expected: string/array of strings, given: type"},
    ParseCase{R"({"exclusiveMaximum":5,"maximum":10})", "exclusiveMaximum must be of a boolean"},
    ParseCase{R"({"exclusiveMinimum":true})", "exclusiveMinimum cannot be used without minimum"},
    ParseCase{R"({"minimum":3,"maximum":2})", "minimum cannot be greater than maximum"},
    ParseCase{R"({"minimum":"3"})", "minimum must be of a number"},
    ParseCase{R"({"maximum":1e400})", "maximum must be of a number"},
    ParseCase{R"({"allOf":{}})", "allOf must be of an array"},
    ParseCase{R"({"anyOf":[1]})", "Invalid type. Expected: object, given: schema"},
    ParseCase{R"({"not":[]})", "not must be of an object"},
    ParseCase{R"({"minLength":5.0})", "minLength must be of an integer"},
    ParseCase{R"({"minLength":"5"})", "minLength must be of an integer"},
    ParseCase{R"({"minLength":1e2})", "minLength must be of an integer"},
    ParseCase{R"({"minLength":-1})", "minLength must be greater than or equal to 0"},
    ParseCase{R"({"minLength":2147483648})", "minLength must be of an integer"},
    ParseCase{R"({"maxItems":2147483647})", ""},
    ParseCase{R"({"minLength":10,"maxLength":5})", "minLength cannot be greater than maxLength"},
    ParseCase{R"({"minItems":10,"maxItems":5})", ""},
    ParseCase{R"({"minProperties":3,"maxProperties":1})",
              "minProperties cannot be greater than maxProperties"},
    ParseCase{R"({"minNumeric":3,"maxLength":2})", ""},
    ParseCase{R"({"minSpecial":-2})", "minSpecial must be greater than or equal to 0"},
    ParseCase{R"({"multiCase":"yes"})", "multiCase must be of a boolean"},
    ParseCase{R"({"disableSequential":1})", "disableSequential must be of a boolean"},
    ParseCase{R"({"uniqueItems":"true"})", "uniqueItems must be of a boolean"},
    ParseCase{R"({"enum":[1,1]})", "enum items must be unique"},
    ParseCase{R"({"enum":[{"a":1,"b":2},{"b":2,"a":1}]})", "enum items must be unique"},
    ParseCase{R"({"enum":[1,1.0]})", ""},
    ParseCase{R"({"enum":[]})", ""},
    ParseCase{R"({"enum":1})", "enum must be of an array"},
    ParseCase{R"({"required":["a","a"]})", "required items must be unique"},
    ParseCase{R"({"required":[1]})", "required items must be string"},
    ParseCase{R"({"required":"a"})", "required must be of an array"},
    ParseCase{R"({"format":"date"})", "format must be a valid format date"},
    ParseCase{R"({"format":5})", "format must be a valid format 5"},
    ParseCase{R"({"pattern":"("})", "pattern must be a valid regex"},
    ParseCase{R"({"pattern":1})", "pattern must be of a string"},
    ParseCase{R"({"patternProperties":{"(":{}}})", "Invalid regex pattern '('"},
    ParseCase{R"({"patternProperties":[]})",
              "Invalid type. Expected: schema, given: patternProperties"},
    ParseCase{R"({"multipleOf":0})", "multipleOf must be strictly greater than 0"},
    ParseCase{R"({"multipleOf":-1})", "multipleOf must be strictly greater than 0"},
    ParseCase{R"({"multipleOf":"2"})", "Invalid type. Expected: number, given: multipleOf"},
    ParseCase{R"({"definitions":[]})",
              "Invalid type. Expected: array of schemas, given: definitions"},
    ParseCase{R"({"definitions":{"a":1}})",
              "Invalid type. Expected: array of schemas, given: definitions"},
    ParseCase{R"({"items":1})", "Invalid type. Expected: schema/array of schemas, given: items"},
    ParseCase{R"({"items":[{},2]})",
              "Invalid type. Expected: schema/array of schemas, given: items"},
    ParseCase{R"({"additionalProperties":1})",
              "Invalid type. Expected: boolean/schema, given: additionalProperties"},
    ParseCase{R"({"additionalItems":"no"})",
              "Invalid type. Expected: boolean/schema, given: additionalItems"},
    ParseCase{R"({"properties":[]})", "properties must be of type object"},
    ParseCase{R"({"properties":{"a":{"type":"x"}}})", "x is not a valid type -- "},
    ParseCase{R"({"dependencies":[]})", "dependencies must be of type object"},
    ParseCase{R"({"dependencies":{"a":[1]}})",
              "dependency must be of type schema or array of strings"},
    ParseCase{R"({"dependencies":{"a":"b"}})",
              "dependency must be of type schema or array of strings"},
    ParseCase{R"({"title":1})", "Invalid type. Expected: string, given: title"},
    ParseCase{R"({"$ref":1})", "Invalid type. Expected: string, given: $ref"},
    ParseCase{R"({"$schema":5,"default":[1]})", ""},
    ParseCase{R"({"$subSchema":3})", "Invalid type. Expected: string, given: $subSchema"},
    ParseCase{R"({"$ref":"#/definitions/s","definitions":{"s":"text"}})",
              "schema must be of type object"},
    ParseCase{R"({"$ref":"#/definitions/none","definitions":{}})", "Object has no key 'none'"},
    ParseCase{R"({"$ref":"#/items/x","items":[{}]})", "Invalid array index 'x'"},
    ParseCase{R"({"$ref":"#/items/3","items":[{}]})", "Out of bound array[0,1] index '3'"},
    ParseCase{R"({"$ref":"#/title/x","title":"t"})", "Invalid token reference 'x'"},
    ParseCase{R"({"$ref":"#/definitions/a~1b","definitions":{"a/b":{}}})", ""},
    ParseCase{R"({"definitions":{"a":{"$ref":"#/definitions/a"}}})", ""}};

// RefusalOf gives an empty string for an accepted schema, so one comparison serves both kinds of
// entry. EXPECT lets the loop go on after a mismatch, and the schema text in the output tells
// which entry failed.
TEST(SchemaParsing, RefusesWithTemplateText) {
  for (const auto& c : kSchemaParsingCases) {
    EXPECT_EQ(RefusalOf(c.schema), c.refusal) << c.schema;
  }
}

// In the second schema the order of "a" and "b" matters. "a" meets the key first and parses the
// target; "b" then finds the key known, reads on and trips over its minLength. If "b" came first,
// its minLength would be skipped and the schema accepted.
TEST(SchemaParsing, RefSiblingsAreReadOnlyWhenTheKeyIsKnown) {
  // First meeting of the key: the node ends after the reference, the sibling is not read.
  EXPECT_EQ(RefusalOf(R"({"properties":{"p":{"$ref":"#/definitions/d","minLength":"x"}},)"
                      R"("definitions":{"d":{}}})"),
            "");
  // A node that meets a key parsed before goes on reading its keywords.
  EXPECT_EQ(RefusalOf(R"({"properties":{"a":{"$ref":"#/definitions/d"},)"
                      R"("b":{"$ref":"#/definitions/d","minLength":"x"}},"definitions":{"d":{}}})"),
            "minLength must be of an integer");
}

// The text depends on the count: no type reads "undefined", one type is the bare name, and two are
// put in brackets with a comma and no space.
TEST(SchemaParsing, TypeListText) {
  JsonSchemaType t;
  EXPECT_EQ(t.String(), "undefined");
  ASSERT_TRUE(t.Add("string"));
  EXPECT_EQ(t.String(), "string");
  ASSERT_TRUE(t.Add("null"));
  EXPECT_EQ(t.String(), "[string,null]");
  EXPECT_TRUE(t.Contains("null"));
  EXPECT_FALSE(t.Contains("integer"));
}

// The name set by the caller lands in the root node's property, while error paths keep "(root)".
// The number 1 fails the string type, which supplies the single error whose path is checked.
TEST(SchemaParsing, RootNameDoesNotChangePaths) {
  auto schema = Schema::New(*NewStringLoader(R"({"type":"string"})"));
  ASSERT_TRUE(schema);
  (*schema)->SetRootSchemaName("user");
  EXPECT_EQ((*schema)->Root().property, "user");
  auto result = (*schema)->Validate(*NewStringLoader("1"));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Errors().size(), 1u);
  EXPECT_EQ(result->Errors()[0].Context().String(), "(root)");
}

// Goes through the limits one at a time, each with the message that identifies it. 990 levels of
// "not" are accepted, so the refusals that follow come from real excess and not from a limit set
// too low for deep but valid schemas.
TEST(SchemaParsing, DeepSchemaIsRefusedNotCrashed) {
  std::string deep;
  for (int i = 0; i < 990; ++i) deep += R"({"not":)";
  deep += "{}";
  for (int i = 0; i < 990; ++i) deep += "}";
  EXPECT_EQ(RefusalOf(deep), "");
  std::string deeper;
  for (int i = 0; i < 1200; ++i) deeper += "[";
  // The depth error comes from decoding the text, before any schema is parsed. The brackets are
  // never closed, yet the depth is what gets reported.
  EXPECT_EQ(RefusalOf(deeper), "exceeded max depth");
  // A relative path resolves to a new place at every level: refused, not parsed forever.
  EXPECT_EQ(RefusalOf(R"({"$ref":"x/y"})"), "Internal Error schema references nest too deeply");
  // A long segment makes the path long before the depth limit: each level costs more, so the
  // length is bounded too (a 25 KB segment took 30 s and 4 GB to reach the depth limit).
  const std::string long_segment = "s" + std::string(1000, 'a') + "/n";
  // Each level adds the 1002 characters of the segment and its slash. Eight levels make 8017
  // characters, still under 8192, and the ninth makes 9019 and is refused, long before the limit
  // of 256 nested references.
  EXPECT_EQ(RefusalOf(R"({"$ref":")" + long_segment + R"("})"),
            "Internal Error schema reference is too long");
  // One long pointer is enough, with no nesting. The length is tested before the lookup, so the
  // message is about length and not about a missing key.
  EXPECT_EQ(RefusalOf(R"({"$ref":"#/)" + std::string(9000, 'a') + R"("})"),
            "Internal Error schema reference is too long");
  // An ordinary reference still passes, which shows that the limits leave normal schemas alone.
  EXPECT_EQ(RefusalOf(R"({"definitions":{"a":{}},"$ref":"#/definitions/a"})"), "");
}

// Runs `fn` on a thread of its own with `stack_bytes` of stack.
template <class Fn>
void OnStackOf(std::size_t stack_bytes, Fn fn) {
  // pthread_create accepts only a plain function and a void pointer, so this struct carries the
  // address of `fn` across and Run turns it back into a call.
  struct Call {
    Fn* fn;
    static void* Run(void* self) {
      (*static_cast<Call*>(self)->fn)();
      return nullptr;
    }
  } call{&fn};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size has to be in the attributes before the thread is created, since it cannot be changed
  // for a running thread.
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &Call::Run, &call), 0);
  // Waiting here keeps `call` and `fn`, which live on this stack, valid for as long as the thread
  // uses them. It also makes the results written by the thread ready to read once this function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(SchemaParsing, DepthWithinTheLimitsIsRefusedNotCrashedOnASmallStack) {
  // A thread with little stack: what fits is handled, what does not is refused with the
  // depth error; nothing runs the stack out.
  std::string deep_schema;
  for (int i = 0; i < 990; ++i) deep_schema += R"({"not":)";
  deep_schema += "{}" + std::string(990, '}');
  // Exactly as many levels as the limit allows, so on this thread only a lack of stack should be a
  // reason to refuse the document.
  std::string deep_document(kMaxNestingDepth, '[');
  deep_document += std::string(kMaxNestingDepth, ']');
  std::string refusal, document_error, validation_error;
  // 320 shifted left by 10 is 327680 bytes, or 320 KB. The inputs are built outside, so the small
  // stack is spent only on decoding, parsing and validating.
  OnStackOf(320u << 10, [&] {
    refusal = RefusalOf(deep_schema);
    auto decoded = DecodeJson(deep_document);
    document_error = decoded ? "" : decoded.error().message;
    // "#" names the root, so the schema applies to arrays inside arrays without end. The schema
    // itself stays tiny, and the 900 levels of the document alone drive the validation deep.
    auto schema = Schema::New(*NewStringLoader(R"({"items":{"$ref":"#"}})"));
    auto result =
        (*schema)->Validate(*NewStringLoader(std::string(900, '[') + std::string(900, ']')));
    validation_error = result && !result->Valid() ? result->Errors()[0].String() : "";
  });
  // The schema needs more stack than there is: its text or its parse is refused.
  EXPECT_TRUE(refusal == "exceeded max depth" ||
              refusal.find("schema nesting is too deep") != std::string::npos)
      << refusal;
  // How many levels fit depends on the size of the stack frames, which varies between builds.
  // Success and the depth error are therefore both accepted here and for the validation below,
  // while the deep schema above must be refused.
  EXPECT_TRUE(document_error.empty() || document_error == "exceeded max depth") << document_error;
  EXPECT_TRUE(validation_error.empty() ||
              validation_error.find("validation nesting is too deep") != std::string::npos)
      << validation_error;
}

}  // namespace
}  // namespace orv::jsonschema::test
