/*
 * Checks the parsing and filling of field templates against fixed context objects. The Fill helper
 * joins both steps and returns a failure as marked text, so tables of cases can compare plain
 * strings. Malformed templates are tested on Parse alone, as they never reach a fill.
 */
#include "platform/graphql/field_template.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"

namespace orv::platform::graphql {
namespace {

const Json kArguments = record::ParseJsonOrThrow<Json>(
    R"({"id":"a b","page":2,"query":{"page":1,"name":"x"},"flag":true,"none":null})");
const Json kObject = record::ParseJsonOrThrow<Json>(R"({"api_id":"7","ids":["p1","p2"]})");
const Json kRequest = record::ParseJsonOrThrow<Json>(R"({"headers":{"X-Csrf-Token":"tok"}})");

std::string Fill(std::string_view text, FieldTemplate::Mode mode = FieldTemplate::Mode::kText,
                 const TemplateDirectives& directives = {}) {
  auto t = FieldTemplate::Parse(text);
  EXPECT_TRUE(t) << text;
  // EXPECT_TRUE does not stop the function, so this return keeps a failed parse from being
  // dereferenced.
  if (!t) return "<unparsed>";
  auto out = t->Fill({kArguments, kObject, kRequest}, directives, mode);
  return out ? *out : "<failed: " + out.error().message + ">";
}

// A missing member and a step into the number 1 both write nothing, while a member that is present
// as null writes null. Strings lose their quotes; objects keep their JSON text.
TEST(FieldTemplate, WritesValuesByKind) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"/a/{{ .arguments.id }}", "/a/a b"},
      {"{{.arguments.page}}-{{ .arguments.flag }}", "2-true"},
      {"{{ .arguments.query }}", R"({"page":1,"name":"x"})"},
      {"{{ .arguments.query.name }}", "x"},
      {"[{{ .arguments.missing }}][{{ .arguments.query.page.deeper }}]", "[][]"},
      {"{{ .arguments.none }}", "null"},
      {"{{ .object.api_id }}", "7"},
      {"{{ .request.headers.X-Csrf-Token }}", "tok"},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fill(c.text), c.want) << c.text;
}

TEST(FieldTemplate, UrlPlacesEncodeWhatWouldChangeTheAddress) {
  // A "+" in a query would be read back as a space.
  const Json args = record::ParseJsonOrThrow<Json>(R"({"v":"a/b?c#d&e=f g+%"})");
  // The same value stands on both sides of the literal question mark, so one result shows both
  // sets of rules: / becomes %2F only in the path, & becomes %26 only in the query.
  auto t = FieldTemplate::Parse("/x/{{ .arguments.v }}/y?k={{ .arguments.v }}&z=1");
  ASSERT_TRUE(t);
  auto url = t->Fill({args, kObject, kRequest}, {}, FieldTemplate::Mode::kUrl);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "/x/a%2Fb%3Fc%23d&e=f%20g+%25/y?k=a/b?c%23d%26e%3Df%20g%2B%&z=1");
}

TEST(FieldTemplate, DirectivesTakeTheValueAndMayFail) {
  TemplateDirectives directives = {
      {"upper",
       [](std::string_view in) -> Result<std::string> {
         std::string out(in);
         for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return out;
       },
       false},
      {"raw", [](std::string_view in) -> Result<std::string> { return std::string(in) + "/?a=b"; }, true},
      {"refuse", [](std::string_view) -> Result<std::string> { return std::unexpected(Error("no")); }, false},
  };
  using M = FieldTemplate::Mode;
  // The list reaches upper as its JSON text, so quotes and brackets come back too.
  EXPECT_EQ(Fill("{{ upper .object.ids }}", M::kText, directives), R"(["P1","P2"])");
  EXPECT_EQ(Fill("{{ upper .arguments.missing }}", M::kText, directives), "");
  // A directive that writes address structure is written as it is; others are encoded.
  EXPECT_EQ(Fill("/k/{{ raw .arguments.page }}", M::kUrl, directives), "/k/2/?a=b");
  EXPECT_EQ(Fill("/k/{{ upper .arguments.id }}", M::kUrl, directives), "/k/A%20B");
  EXPECT_EQ(Fill("{{ refuse .arguments.id }}", M::kText, directives), "<failed: no>");
  EXPECT_EQ(Fill("{{ unknown .arguments.id }}", M::kText, directives).substr(0, 9), "<failed: ");
}

// In order: an unclosed placeholder, a stray close, no words, a path without its dot, an unknown
// root, three words, an empty step and a lone dot.
TEST(FieldTemplate, RefusesMalformedTemplates) {
  for (const char* text : {"{{ .arguments.id", "a }} b", "{{ }}", "{{ arguments.id }}", "{{ .other.id }}",
                           "{{ a b .arguments.id }}", "{{ .arguments..id }}", "{{ . }}"}) {
    EXPECT_FALSE(FieldTemplate::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace orv::platform::graphql
