// The HTML mode: values are escaped for the context they land in; attempts to break out of
// each context stay inert.
#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::platform::gotemplate {
namespace {

// Each function returns its argument's text unchanged but marked with one kind of trust, so the
// cases can compare marked text with plain text in the same kind of place. The mark belongs to the
// value, not to the template, so plain values on the same page are still escaped.
FuncMap TrustFunctions() {
  FuncMap f;
  // Trust in markup does not switch escaping off everywhere. In element text the value is written
  // as it stands, but in a title attribute "<b>x</b> &amp; y" loses its tags and comes out as "x
  // &amp; y", because an attribute value cannot hold elements.
  f.Add("trustHTML", 1,
        [](Args a) -> Result<Value> { return Value::Trusted(Trust::kHtml, a[0].str()); });
  f.Add("safeCSS", 1,
        [](Args a) -> Result<Value> { return Value::Trusted(Trust::kCss, a[0].str()); });
  // With this mark "tel:123" stays as written in an href, whereas the plain text
  // "javascript:alert(1)" is replaced by "#ZgotmplZ" there.
  f.Add("trustURL", 1,
        [](Args a) -> Result<Value> { return Value::Trusted(Trust::kUrl, a[0].str()); });
  return f;
}

// Parses and executes in a set built for this one call, so nothing kept from an earlier execution
// can shape the result. The last test in the file relies on that when it uses this function as its
// reference.
std::string RenderHtml(std::string_view text, const Json& data) {
  TemplateSet set(Mode::kHtml, TrustFunctions());
  auto st = set.Parse("page", text);
  // Failures come back as ordinary text with a prefix, so a case that does not parse or execute
  // fails its comparison and shows the engine's message in the difference.
  if (!st) return "PARSE ERROR: " + st.error().message;
  auto out = set.Execute("page", data);
  if (!out) return "EXEC ERROR: " + out.error().message;
  return *out;
}

// One row of the table below. The text is rendered with the data as its dot, and the result must
// equal the wanted page byte for byte.
struct HtmlCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* text;
  // A bare string literal here becomes a JSON string, so the dot itself is the text. Cases that
  // name fields pass an object, and an empty object makes a field such as .Absent missing.
  Json data;  // the template's dot
  const char* want;
};

class HtmlEscaping : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlEscaping, EscapesForTheContext) {
  EXPECT_EQ(RenderHtml(GetParam().text, GetParam().data), GetParam().want) << GetParam().text;
}

// Closes a script element before opening a new one, so the same text tests two places: in element
// text the opening tag must not take effect, and inside a script the closing tag must not end the
// element early.
const char* kScriptTag = "</script><script>alert(1)</script>";

// "ZgotmplZ" stands where the engine refuses a value, and "#ZgotmplZ" where the refused value
// starts an address. An empty unquoted value gets it too: after a bare "value=" a browser would
// take "checked" as the value. The place within an address matters as well: "a:b/c" after
// "#/users/" becomes "a%3ab%2fc", while "javascript:1" after "/users/" keeps its colon, since a
// scheme can stand only at the start. The function at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Contexts, HtmlEscaping,
    ::testing::Values(
        // Element text.
        HtmlCase{"text", "<p>{{.}}</p>", kScriptTag,
                 "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        HtmlCase{"text_quotes_and_ampersand", "<p>{{.}}</p>", "a&b \"c\" 'd'",
                 "<p>a&amp;b &#34;c&#34; &#39;d&#39;</p>"},
        HtmlCase{"text_after_bare_lt_cannot_open_a_tag", "<{{.}}>", "script", "<&#115;cript>"},
        HtmlCase{"missing_value_is_empty", "<p>{{.Absent}}</p>", Json::object(), "<p></p>"},
        HtmlCase{"numbers_and_composites", "{{.N}} {{.L}}", Json{{"N", 2.5}, {"L", {1, "<"}}},
                 "2.5 [1 &lt;]"},
        // Attribute values.
        HtmlCase{"double_quoted_attribute", "<a title=\"{{.}}\">", "\" onmouseover=\"alert(1)",
                 "<a title=\"&#34; onmouseover=&#34;alert(1)\">"},
        HtmlCase{"single_quoted_attribute", "<a title='{{.}}'>", "' onmouseover='alert(1)",
                 "<a title='&#39; onmouseover=&#39;alert(1)'>"},
        HtmlCase{"unquoted_attribute", "<a title={{.}}>", "x onmouseover=alert(1)",
                 "<a title=x&#32;onmouseover&#61;alert(1)>"},
        HtmlCase{"empty_unquoted_attribute", "<input value={{.}} checked>", "",
                 "<input value=ZgotmplZ checked>"},
        HtmlCase{"attribute_name_refuses_handlers", "<input {{.}}>", "onclick=alert(1)",
                 "<input ZgotmplZ>"},
        HtmlCase{"attribute_name_plain", "<input {{.}}>", "checked", "<input checked>"},
        HtmlCase{"attribute_name_completing_a_handler", "<a o{{.}}=\"x\">", "nclick",
                 "<a oZgotmplZ=\"x\">"},
        // Addresses.
        HtmlCase{"href_script_scheme", "<a href=\"{{.}}\">", "javascript:alert(1)",
                 "<a href=\"#ZgotmplZ\">"},
        HtmlCase{"href_mixed_case_scheme", "<a href=\"{{.}}\">", " JaVaScRiPt:alert(1)",
                 "<a href=\"#ZgotmplZ\">"},
        HtmlCase{"href_data_scheme", "<img src=\"{{.}}\">",
                 "data:text/html;base64,PHNjcmlwdD4=", "<img src=\"#ZgotmplZ\">"},
        HtmlCase{"href_http_kept", "<a href=\"{{.}}\">", "https://example.org/a?b=1&c=2",
                 "<a href=\"https://example.org/a?b=1&amp;c=2\">"},
        HtmlCase{"href_breakout_encoded", "<a href=\"{{.}}\">", "/x\"><script>alert(1)</script>",
                 "<a href=\"/x%22%3e%3cscript%3ealert%281%29%3c/script%3e\">"},
        HtmlCase{"href_path_after_prefix_not_filtered", "<a href=\"/users/{{.}}\">", "javascript:1",
                 "<a href=\"/users/javascript:1\">"},
        HtmlCase{"href_fragment_value_escaped", "<a href=\"#/users/{{.}}\">", "a:b/c",
                 "<a href=\"#/users/a%3ab%2fc\">"},
        HtmlCase{"href_query_value_escaped", "<a href=\"/search?q={{.}}\">", "a&b c\"/",
                 "<a href=\"/search?q=a%26b%20c%22%2f\">"},
        HtmlCase{"trusted_url_skips_scheme_check", "<a href=\"{{trustURL .}}\">", "tel:123",
                 "<a href=\"tel:123\">"},
        // Script.
        HtmlCase{
            "script_text_becomes_string", "<script>var x = {{.}};</script>", kScriptTag,
            "<script>var x = "
            "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>"},
        HtmlCase{"script_values_by_type", "<script>f({{.B}},{{.N}},{{.M}},{{.Absent}});</script>",
                 Json{{"B", true}, {"N", 42}, {"M", {{"k", "v'"}}}},
                 "<script>f( true , 42 ,{\"k\":\"v\\u0027\"}, null );</script>"},
        HtmlCase{"script_string_context", "<script>var x = \"{{.}}\";</script>", "\"; alert(1); //",
                 "<script>var x = \"\\u0022; alert(1); \\u002f\\u002f\";</script>"},
        HtmlCase{"script_single_quoted_string", "<script>var x = '{{.}}';</script>", "'+alert(1)+'",
                 "<script>var x = '\\u0027+alert(1)+\\u0027';</script>"},
        HtmlCase{"script_template_literal", "<script>var x = `{{.}}`;</script>", "${alert(1)}`",
                 "<script>var x = `\\u0024\\u007balert(1)\\u007d\\u0060`;</script>"},
        HtmlCase{"script_regexp", "<script>var r = /{{.}}/;</script>", "a/;alert(1)//",
                 "<script>var r = /a\\u002f;alert\\u00281\\u0029\\u002f\\u002f/;</script>"},
        HtmlCase{"script_comment_drops_value", "<script>// {{.}}\nx = {{.}}</script>", "y",
                 "<script>// \nx = \"y\"</script>"},
        HtmlCase{"event_handler_attribute", "<button onclick=\"f({{.}})\">", "'); alert(1); ('",
                 "<button onclick=\"f(&#34;\\u0027); alert(1); (\\u0027&#34;)\">"},
        HtmlCase{"script_after_division_still_escaped", "<script>a = b / {{.}} / 2</script>",
                 "</script>", "<script>a = b / \"\\u003c/script\\u003e\" / 2</script>"},
        HtmlCase{"non_script_type_is_text", "<script type=\"text/template\"><p>{{.}}</p></script>",
                 "<b>", "<script type=\"text/template\"><p>&lt;b&gt;</p></script>"},
        // Style.
        HtmlCase{"style_attribute_value", "<p style=\"color: {{.}}\">", "red",
                 "<p style=\"color: red\">"},
        HtmlCase{"style_attribute_injection", "<p style=\"color: {{.}}\">",
                 "red; background: url(javascript:alert(1))", "<p style=\"color: ZgotmplZ\">"},
        HtmlCase{"style_expression", "<style>p { width: {{.}} }</style>", "expression(alert(1))",
                 "<style>p { width: ZgotmplZ }</style>"},
        HtmlCase{"style_string", "<style>p::after { content: \"{{.}}\" }</style>", "\"}</style>",
                 "<style>p::after { content: \"\\000022\\00007d\\00003c\\00002fstyle\\00003e\" "
                 "}</style>"},
        HtmlCase{"style_url", "<style>p { background: url({{.}}) }</style>", "javascript:x",
                 "<style>p { background: url(#ZgotmplZ) }</style>"},
        HtmlCase{"trusted_css", "<style>{{safeCSS .}}</style>", "p { color: red; }",
                 "<style>p { color: red; }</style>"},
        // Raw-text elements and comments.
        HtmlCase{"title_content", "<title>{{.}}</title>", "</title><script>x</script>",
                 "<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"},
        HtmlCase{"textarea_content", "<textarea>{{.}}</textarea>", "</textarea>",
                 "<textarea>&lt;/textarea&gt;</textarea>"},
        HtmlCase{"comment_content", "<!-- {{.}} -->", "--><script>",
                 "<!-- --&gt;&lt;script&gt; -->"},
        // Trusted markup.
        HtmlCase{"trusted_html_in_text", "<div>{{trustHTML .}}</div>", "<b>bold</b>",
                 "<div><b>bold</b></div>"},
        HtmlCase{"trusted_html_in_attribute_loses_tags", "<a title=\"{{trustHTML .}}\">",
                 "<b>x</b> &amp; y", "<a title=\"x &amp; y\">"},
        HtmlCase{"trusted_html_opening_script_is_followed",
                 "{{trustHTML \"<script>\"}}{{.}}</script>", "x", "<script>\"x\"</script>"},
        HtmlCase{"html_escaper_at_end_not_doubled", "<p>{{. | html}}</p>", "<b>",
                 "<p>&lt;b&gt;</p>"},
        // Literal braces for a browser-side framework.
        HtmlCase{"literal_braces",
                 "<p>{{\"{{\"}}name{{\"}}\"}}</p><i ng-class=\"{{\"{\"}}'on': x{{\"}\"}}\">",
                 Json::object(), "<p>{{name}}</p><i ng-class=\"{'on': x}\">"}),
    [](const auto& info) { return std::string(info.param.name); });

// The template "v" holds nothing but the dot and is called once inside a script and once in a
// paragraph. Its output must differ between the two calls, so the escaping has to be chosen when
// the value is written and not when "v" is parsed.
TEST(HtmlTemplates, ContextFollowsBranchesAndTemplateCalls) {
  // The two branches leave the page inside different attributes, an address and a plain title, and
  // the closing quote belongs to each branch. The text after the end of the branch therefore
  // starts inside the tag either way.
  const char* text =
      "{{define \"v\"}}{{.}}{{end}}"
      "<a {{if .Link}}href=\"{{.U}}\"{{else}}title=\"{{.U}}\"{{end}}>"
      "<script>var a = {{template \"v\" .U}};</script><p>{{template \"v\" .U}}</p>";
  // One value, three results: as an address the scheme is refused, as script code it becomes a
  // quoted string, and in the paragraph it needs no change because it has no character special to
  // HTML.
  EXPECT_EQ(RenderHtml(text, {{"Link", true}, {"U", "javascript:x"}}),
            "<a href=\"#ZgotmplZ\"><script>var a = \"javascript:x\";</script><p>javascript:x</p>");
  EXPECT_EQ(RenderHtml(text, {{"Link", false}, {"U", "<x>"}}),
            "<a title=\"&lt;x&gt;\"><script>var a = \"\\u003cx\\u003e\";</script><p>&lt;x&gt;</p>");
}

// The sample text gathers what is hard to carry inside a script: a closing tag, escaped quotes, an
// ampersand, a comment opener, and the bytes E2 80 A8. These are U+2028, a line separator that
// JavaScript did not allow inside string literals before ES2019.
TEST(HtmlTemplates, ScriptStringRoundTripsThroughJsonParse) {
  // A JSON text handed to the page's script as a string literal must come back unchanged.
  std::string options = R"({"a":"</script>\"q\"","b":"line)"
                        "\xE2\x80\xA8"
                        R"(sep & <!--"})";
  auto out = RenderHtml("<script>var UI = JSON.parse({{.}});</script>", options);
  // The two checks must stop the test on failure, because the slice below subtracts fixed lengths
  // and would cut at the wrong places in any other output.
  ASSERT_TRUE(out.starts_with("<script>var UI = JSON.parse(")) << out;
  ASSERT_TRUE(out.ends_with(");</script>")) << out;
  // The opening part is 28 characters long and the closing part 11, so what remains is the literal
  // together with its own quotes.
  std::string literal = out.substr(28, out.size() - 28 - 11);
  // A browser looks for the end of a script element without regard to JavaScript quotes, so this
  // pair must not appear even inside the string.
  EXPECT_EQ(literal.find("</"), std::string::npos);
  // This sequence switches the browser's script reading into an escaped state in which a later
  // closing tag may not end the element.
  EXPECT_EQ(literal.find("<!--"), std::string::npos);
  // The literal is a valid JSON string whose value is the original text.
  EXPECT_EQ(record::ParseJsonOrThrow(literal).get<std::string>(), options);
}

// Trust is given here with the data, by the path of a field, and not by a template function. This
// set is built without any functions.
TEST(HtmlTemplates, TrustedFieldsOfTheDataAreNotEscaped) {
  TemplateSet set(Mode::kHtml);
  ASSERT_TRUE(set.Parse("err", "<p>{{.Message}}</p><i>{{.Other}}</i>"));
  // Both fields hold similar markup, so only the path given to Execute can account for the
  // different output.
  Json data = {{"Message", "<b>ok</b>"}, {"Other", "<b>no</b>"}};
  // The second path names a field the data does not have; such an entry must neither fail the
  // execution nor affect the other field.
  auto out = set.Execute("err", data, {{"/Message", Trust::kHtml}, {"/Absent", Trust::kHtml}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "<p><b>ok</b></p><i>&lt;b&gt;no&lt;/b&gt;</i>");
}

// A text node keeps the first move made over it, and that move fits only the context it began in.
// The quotes in "part" make a wrong reuse visible: in markup they delimit the title, but inside
// the script string the first one ends the string.
TEST(HtmlTemplates, ASetExecutedAgainWritesWhatAFreshSetWrites) {
  // The text of "part" is reached in element text, inside a script string and inside a link's
  // content, in a different order from one execution to the next.
  const char* text =
      "{{define \"part\"}}<i title='{{.}}'>'{{.}}{{end}}"
      "{{if .Script}}<script>var s = '{{template \"part\" .U}}';</script>"
      "{{else}}<p>{{template \"part\" .U}}</p>{{end}}"
      "<a href=\"/x?{{.U}}\">{{template \"part\" .U}}</a>";
  TemplateSet kept(Mode::kHtml);
  ASSERT_TRUE(kept.Parse("page", text));
  // The first run enters "part" from a script string and then from the link, the next two enter it
  // from element text, and the last goes back to the script. Moves kept in one run thus meet both
  // a matching and a different context later.
  const std::vector<Json> runs = {{{"Script", true}, {"U", "a'b</script>"}},
                                  {{"Script", false}, {"U", "<x>"}},
                                  {{"Script", false}, {"U", "y"}},
                                  {{"Script", true}, {"U", "c&d"}}};
  for (const auto& data : runs) {
    auto again = kept.Execute("page", data);
    ASSERT_TRUE(again) << again.error().message;
    // The expected page comes from a fresh set and not from a literal, so this checks independence
    // from earlier runs; the exact escaping is pinned by the tests above.
    EXPECT_EQ(*again, RenderHtml(text, data)) << data.dump();
  }
}

}  // namespace
}  // namespace orv::platform::gotemplate
