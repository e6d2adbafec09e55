/*
 * Runs small templates through a fresh copy of the shared set and compares the resulting text,
 * covering both marshal functions, their errors and the isolation of the shared set. Parse and
 * execution failures become prefixed strings, so one table can hold good and failing cases alike.
 */
#include "gatewaylib/apidef/template.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::apidef {
namespace {

using platform::gotemplate::Json;

// Returns the output, or the message after "PARSE " or "EXEC ", which shows the stage that failed.
// Bad JSON in data throws instead, as that is a mistake in the test itself.
std::string RunTemplate(const char* text, const char* data) {
  auto set = Template().Fresh();
  if (auto st = set.Parse("test", text); !st) return "PARSE " + st.error().message;
  auto out = set.Execute("test", record::ParseJsonOrThrow(data));
  return out ? *out : "EXEC " + out.error().message;
}

// The rows pin down that JSON keys come out sorted and "<" is escaped, that a one-key map uses its
// key as the root while two keys are wrapped in doc, and that a missing key marshals as null.
TEST(Template, JsonAndXmlMarshal) {
  struct Case {
    const char* text;
    const char* data;
    const char* out;
  } cases[] = {
      {"{{jsonMarshal .}}", R"({"b":[1,"<x>"],"a":2.5})", R"({"a":2.5,"b":[1,"\u003cx\u003e"]})"},
      {"{{jsonMarshal .missing}}", "{}", "null"},
      {"{{xmlMarshal .}}", R"({"a":{"b":"1"}})", "<a><b>1</b></a>"},
      {"{{xmlMarshal .}}", R"({"a":"1","b":"2"})", "<doc><a>1</a><b>2</b></doc>"},
      {"{{xmlMarshal .a}}", R"({"a":"x&y"})", "<string>x&amp;y</string>"},
      {"{{xmlMarshal .a}}", R"({"a":[1,true,"s",1000000]})",
       "<float64>1</float64>\n<bool>true</bool>\n<string>s</string>\n<float64>1e+06</float64>"},
      {"{{xmlMarshal .a}}", R"({"a":[{"b":1}]})",
       "EXEC template: test:1:3: executing \"test\" at <xmlMarshal>: error calling xmlMarshal: "
       "xml: unsupported type: a map inside a list"},
      {"{{xmlMarshal}}", "{}",
       "EXEC template: test:1:3: executing \"test\" at <xmlMarshal>: wrong number of args for "
       "xmlMarshal: want 1 got 0"},
      {"{{xmlMarshal", "{}", "PARSE "},
  };
  for (const auto& c : cases) {
    std::string got = RunTemplate(c.text, c.data);
    // An expected text ending in a blank is compared as a prefix. Only "PARSE " does so, which
    // leaves the parser's wording open.
    if (std::string_view(c.out).ends_with(' '))
      EXPECT_TRUE(got.starts_with(c.out)) << c.text << " gave " << got;
    else
      EXPECT_EQ(got, c.out) << c.text;
  }
}

TEST(Template, TheSharedSetStaysWithoutText) {
  auto set = Template().Fresh();
  ASSERT_TRUE(set.Parse("test", "{{.}}"));
  // Had Fresh shared its storage, the "test" template parsed above would be listed here.
  EXPECT_TRUE(Template().Names().empty());
  EXPECT_EQ(set.mode(), platform::gotemplate::Mode::kText);
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
