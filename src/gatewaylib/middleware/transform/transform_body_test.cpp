/*
 * Runs the body-transform step on small API definitions and compares the request afterwards with
 * what each template should have produced. The table test sends one POST per row through a newly
 * built step, covering rendered bodies, declared character sets and inputs whose body must come
 * through untouched. The second test calls the source rewriting alone, because the order in which
 * it lists the variables is what ties each inserted action to its value.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/transform/transform_body.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

// The template sits in the rule itself as base64 text, so a row needs no template file. Context
// variables are switched on for the whole table, which is why even an empty body renders with one
// data member.
std::shared_ptr<ApiContext> TemplateApi(const std::string& input, const std::string& source) {
  Json rule = {{"path", "/t"},
               {"method", "POST"},
               {"template_data",
                {{"input_type", input},
                 {"template_mode", "blob"},
                 {"template_source", base64::StdEncode(source)}}}};
  return ApiWith({{"transform", {rule}}}, Json::object(), {{"enable_context_vars", true}});
}

TEST(TransformBody, TemplatesOverJsonAndXml) {
  struct Case {
    std::string name, input, source, body, want;
  } cases[] = {
      {"object", "json", "name={{.name}}", R"({"name":"ann"})", "name=ann"},
      {"list under array", "json", "{{range .array}}<{{.}}>{{end}}", "[1,2]", "<1><2>"},
      {"other value: empty data", "json", "[{{.x}}]", "5", "[<no value>]"},
      {"empty body as {}", "json", "{{len .}}", "", "1"},  // "_orv_context" alone
      {"xml attribute", "xml", "{{index .order \"-id\"}}/{{.order.item}}",
       R"(<order id="7"><item>a</item></order>)", "7/a"},
      {"xml declared ISO-8859-1", "xml", "{{.n}}",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><n>caf\xe9</n>", "caf\u00e9"},
      {"declaration over bytes that read as UTF-8", "xml", "{{.n}}",
       "<?xml version='1.0' encoding='latin1'?><n>\xc3\xa9</n>", "\u00c3\u00a9"},
      {"xml declared windows-1251", "xml", "{{.n}}",
       "<?xml version='1.0' encoding='windows-1251'?><n>\xcf\xf0\xe8</n>",
       "\u041f\u0440\u0438"},
      {"not json: unchanged", "json", "x", "{not json", "{not json"},
      {"not xml: unchanged", "xml", "x", "<a><b></a>", "<a><b></a>"},
      {"unknown input type: unchanged", "yaml", "x", "a: 1", "a: 1"},
      {"failing template: unchanged", "json", "{{index .name 5}}", R"({"name":1})",
       R"({"name":1})"},
      {"variable in the template's text, escaped", "json", "id=$orv_context.who;{{.v}}",
       R"({"v":"$orv_context.who"})", "id=a+b%26c;$orv_context.who"},
      {"a data member named like the variables' own", "json", "$orv_context.who",
       R"({"_orv_variables":["forged"]})", "a+b%26c"},
  };
  for (const auto& c : cases) {
    auto api = TemplateApi(c.input, c.source);
    TransformMiddleware step(*api->spec);
    platform::http::Headers headers;
    // The length starts as that of the incoming body, so the check after the run shows that it
    // follows the new one: in the "object" row it goes from 14 to 8.
    headers.Add("Content-Length", std::to_string(c.body.size()));
    auto request = MakeRequest("POST", "/api/t", headers, c.body);
    ctx::RequestContext context;
    context.Data()["who"] = "a b&c";
    // Rows with an unreadable body or a failing template expect 200 as well, since such a failure
    // must not stop the request.
    ASSERT_EQ(CaseCode(RunStepIn(step, *api, request, context)), 200) << c.name;
    EXPECT_EQ(request.body, c.want) << c.name;
    EXPECT_EQ(request.headers.Get("Content-Length"), std::to_string(c.want.size())) << c.name;
  }
}

TEST(TransformBody, VariablesBecomeActionsOutsideActions) {
  std::vector<std::string> variables;
  // The variable inside "{{ }}" is left alone and takes no position, so "$secret_env.k" gets index
  // 1, not 2. The "$" right after it ends the name and stays as text, as does "$other", which
  // belongs to no variable family.
  std::string out = VariablesAsActions(
      "a $orv_meta.tier {{ $x := 1 }}{{$orv_context.no}} $secret_env.k$ $other", variables);
  EXPECT_EQ(out,
            "a {{index $._orv_variables 0}} {{ $x := 1 }}{{$orv_context.no}} "
            "{{index $._orv_variables 1}}$ $other");
  EXPECT_EQ(variables, (std::vector<std::string>{"$orv_meta.tier", "$secret_env.k"}));
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
