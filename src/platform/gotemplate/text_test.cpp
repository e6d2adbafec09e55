// The template language in the text mode: each construct, the built-in functions, and
// errors with their positions.
#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::platform::gotemplate {
namespace {

// Shared by the tests as the default data. "Map" lists its keys out of order so that key-ordered
// output can be told from source order, and "Big" has a decimal point so that it prints as a
// float, 1.234567e+06. It is parsed during static initialization, so malformed JSON here would end
// the program before a test runs.
const Json kData = record::ParseJsonOrThrow(R"({
  "Name": "Ada", "Count": 3, "Zero": 0, "Ratio": 1.5, "Big": 1234567.0, "Yes": true, "No": false,
  "Nil": null, "Empty": "", "List": ["a", "b", "c"], "None": [], "Nums": [3, 1, 2],
  "Map": {"z": 26, "a": 1, "m": 13}, "Nested": {"Inner": {"Deep": "found"}, "Arr": [{"X": 7}]},
  "Perms": {"apis": true, "keys": false}, "Html": "<b>&'\"</b>"
})");

// Folds the three outcomes into one string, so a table row can expect an error the same way as
// output, and the prefix tells a parse failure from an execution failure. The template is named
// "t", which is why expected messages begin "template: t:". Each call builds its own set, so
// defines do not carry over between cases.
std::string Render(std::string_view text, const Json& data = kData) {
  TemplateSet set(Mode::kText);
  auto st = set.Parse("t", text);
  if (!st) return "PARSE ERROR: " + st.error().message;
  auto out = set.Execute("t", data);
  if (!out) return "EXEC ERROR: " + out.error().message;
  return *out;
}

// One row of the language table. `name` becomes part of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores.
struct TextCase {
  const char* name;
  const char* text;
  const char* want;
};

class TextConstructs : public ::testing::TestWithParam<TextCase> {};

// The template text is added to the failure message, since the row's name alone does not show what
// was rendered.
TEST_P(TextConstructs, RendersAsExpected) {
  EXPECT_EQ(Render(GetParam().text), GetParam().want) << GetParam().text;
}

// Some rows need tracing. In range_break_continue the list is 3, 1, 2: 3 is written, 1 is skipped
// by continue and 2 breaks, leaving "3". In pipeline_passes_last_argument the piped value is
// appended after the written arguments, so the first printf gets "x" and then "Ada"; %d cannot
// format the string and writes its error text in place, without failing the execution. In
// template_call_has_own_root, "$" inside the define is the list passed to the call, not the outer
// data, so the field lookup fails.
INSTANTIATE_TEST_SUITE_P(
    Language, TextConstructs,
    ::testing::Values(
        TextCase{"plain_text", "hello", "hello"},
        TextCase{"field_path", "{{.Nested.Inner.Deep}}", "found"},
        TextCase{"map_key_path", "{{.Perms.apis}} {{.Perms.keys}}", "true false"},
        TextCase{"missing_key_is_no_value", "{{.Absent}}|{{.Absent.Deeper}}",
                 "<no value>|<no value>"},
        TextCase{"null_prints_nil", "{{.Nil}}", "<nil>"},
        TextCase{"dot_and_numbers", "{{.Count}} {{.Ratio}} {{.Big}} {{.Zero}}",
                 "3 1.5 1.234567e+06 0"},
        TextCase{"composites_print_in_key_order", "{{.List}} {{.Map}}",
                 "[a b c] map[a:1 m:13 z:26]"},
        TextCase{"root_variable_inside_range", "{{range .List}}{{.}}{{$.Count}} {{end}}",
                 "a3 b3 c3 "},
        TextCase{"declare_and_use_variable", "{{$n := .Name}}{{$n}}{{$n}}", "AdaAda"},
        TextCase{"assign_reaches_outer_variable", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}",
                 "2"},
        TextCase{"variable_scope_ends_with_block", "{{with .Name}}{{$y := .}}{{$y}}{{end}}", "Ada"},
        TextCase{"if_else_if_else",
                 "{{if .No}}a{{else if .Zero}}b{{else if .Count}}c{{else}}d{{end}}", "c"},
        TextCase{"if_else_falls_through", "{{if .Empty}}a{{else if .None}}b{{else}}d{{end}}", "d"},
        TextCase{"if_declares_variable", "{{if $c := .Count}}{{$c}}{{end}}", "3"},
        TextCase{"range_index_and_element", "{{range $i, $e := .List}}{{$i}}={{$e}};{{end}}",
                 "0=a;1=b;2=c;"},
        TextCase{"range_map_in_key_order", "{{range $k, $v := .Map}}{{$k}}{{$v}} {{end}}",
                 "a1 m13 z26 "},
        TextCase{"range_map_one_variable_is_value", "{{range $v := .Map}}{{$v}},{{end}}",
                 "1,13,26,"},
        TextCase{"range_else_on_empty", "{{range .None}}x{{else}}empty{{end}}", "empty"},
        TextCase{"range_else_on_missing", "{{range .Absent}}x{{else}}none{{end}}", "none"},
        TextCase{"range_over_integer", "{{range 3}}{{.}}{{end}}", "012"},
        TextCase{"range_break_continue",
                 "{{range .Nums}}{{if eq . 1}}{{continue}}{{end}}{{if eq . "
                 "2}}{{break}}{{end}}{{.}}{{end}}",
                 "3"},
        TextCase{"with_sets_dot", "{{with .Nested.Inner}}{{.Deep}}{{end}}", "found"},
        TextCase{"with_else_and_else_with",
                 "{{with .Empty}}x{{else with .Name}}{{.}}{{else}}y{{end}}", "Ada"},
        TextCase{"define_and_template_with_data",
                 "{{define \"item\"}}<{{.}}>{{end}}{{range .List}}{{template \"item\" .}}{{end}}",
                 "<a><b><c>"},
        TextCase{"template_without_data_has_no_dot",
                 "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[<no value>]"},
        TextCase{"template_call_has_own_root",
                 "{{define \"x\"}}{{$.X}}{{end}}{{template \"x\" .Nested.Arr}}",
                 "EXEC ERROR: template: t:1:17: executing \"x\" at <$.X>: can't evaluate field X "
                 "in type "
                 "slice"},
        TextCase{"block_defines_and_calls", "{{block \"b\" .Name}}hi {{.}}{{end}}!", "hi Ada!"},
        TextCase{"pipeline_passes_last_argument",
                 "{{.Name | printf \"%s-%d\" \"x\" | printf \"[%s]\" }}", "[x-%!d(string=Ada)]"},
        TextCase{"pipeline_final_argument", "{{.Count | printf \"%d items\"}}", "3 items"},
        TextCase{"parenthesized_chain", "{{(index .Nested.Arr 0).X}}", "7"},
        TextCase{"variable_field_chain", "{{$n := .Nested}}{{$n.Inner.Deep}}", "found"},
        TextCase{"trim_markers", "a  {{- .Name -}}  \n b", "aAdab"},
        TextCase{"comments_vanish", "a{{/* note {{ here */}}b{{- /* trimmed */ -}} c", "abc"},
        TextCase{"literal_braces", "{{\"{{\"}}x{{\"}}\"}} {{`raw\\n`}}", "{{x}} raw\\n"},
        TextCase{"string_escapes_and_chars", "{{\"a\\tb\\u00e9\\x41\"}} {{'a'}} {{'\\n'}}",
                 "a\tbéA 97 10"},
        TextCase{"number_literals", "{{0x1F}} {{0o17}} {{1_000}} {{-2}} {{1e3}} {{.5}}",
                 "31 15 1000 -2 1000 0.5"},
        TextCase{"eq_any_of", "{{eq .Count 1 2 3}} {{eq .Name \"Bob\"}} {{eq .Nil nil}}",
                 "true false true"},
        TextCase{"eq_int_and_float", "{{eq 3 3.0}} {{lt 2 2.5}}", "true true"},
        TextCase{"ordering",
                 "{{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}} {{ne .Name \"Ada\"}}",
                 "true true true false false"},
        TextCase{"and_or_return_operands",
                 "{{and 1 .Name}} {{or .Empty .Zero \"x\"}} {{and .Zero 5}}", "Ada x 0"},
        TextCase{"and_or_short_circuit", "{{and .No (index .Nil 1)}} {{or .Yes (index .Nil 1)}}",
                 "false true"},
        TextCase{"not_and_len", "{{not .Empty}} {{len .List}} {{len .Map}} {{len .Name}}",
                 "true 3 3 3"},
        TextCase{"index_nested_and_missing",
                 "{{index .Map \"m\"}} {{index .Nested \"Arr\" 0 \"X\"}} {{index .Map \"q\"}}",
                 "13 7 <no value>"},
        TextCase{"slice_strings_and_lists", "{{slice .Name 1}} {{slice .List 1 2}} {{slice .List}}",
                 "da [b] [a b c]"},
        TextCase{"print_spacing", "{{print 1 2 \"a\" 3 \"b\"}}|{{println 1 \"a\"}}",
                 "1 2a3b|1 a\n"},
        TextCase{"printf_verbs",
                 "{{printf \"%5.2f|%-4d|%04d|%x|%X|%q|%t|%v|%8s|%-3s|%%|%c|%o|%b|%e\" 3.14159 7 42 "
                 "255 \"hi\" \"a\" true .List \"r\" \"l\" 65 8 5 1234.5}}",
                 " 3.14|7   |0042|ff|6869|\"a\"|true|[a b c]|       r|l  |%|A|10|101|1.234500e+03"},
        TextCase{"printf_float_accepts_integers", "{{printf \"%.1f %d\" 2 3.0}}", "2.0 3"},
        TextCase{"printf_bad_verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)"},
        TextCase{"escaper_functions", "{{html .Html}} {{js \"a'b<\"}} {{urlquery \"a b&c\"}}",
                 "&lt;b&gt;&amp;&#39;&#34;&lt;/b&gt; a\\'b\\u003C a+b%26c"},
        TextCase{"text_mode_does_not_escape", "{{.Html}}", "<b>&'\"</b>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions count from 1, and which token is blamed depends on the error. An unclosed action
// points at its opening braces, so two spaces before "{{" give column 3. An unknown function
// points at its name, just after the braces. An unexpected end points past the last character:
// "{{if .X}}b" is ten characters long, so column 11.
TEST(TextTemplates, ParseErrorsCarryLineAndColumn) {
  struct ErrCase {
    const char* text;
    const char* want;
  };
  // Rows that expect a bare fragment, such as "unexpected <define>", check the message without
  // fixing its position.
  const ErrCase cases[] = {
      {"line one\n  {{.A", "template: t:2:3: unclosed action"},
      {"{{end}}", "template: t:1:1: unexpected {{end}}"},
      {"a\n{{if .X}}b", "template: t:2:11: unexpected EOF"},
      {"{{nosuch 1}}", "template: t:1:3: function \"nosuch\" not defined"},
      {"\n\n {{$x}}", "template: t:3:4: undefined variable \"$x\""},
      {"{{$x = 1}}", "template: t:1:3: undefined variable \"$x\""},
      {"{{break}}", "template: t:1:1: {{break}} outside {{range}}"},
      {"{{3x}}", "template: t:1:3: bad number syntax: \"3x\""},
      {"{{\"abc}}", "template: t:1:3: unterminated quoted string"},
      {"{{/* open }}", "template: t:1:1: unclosed comment"},
      {"{{if}}{{end}}", "template: t:1:5: missing value for if"},
      {"{{.A | 3}}", "template: t:1:9: non executable command in pipeline stage 2"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}",
       "template: t:1:32: multiple definition of template \"a\""},
      {"{{if .A}}{{define \"x\"}}{{end}}{{end}}", "unexpected <define>"},
      {"{{(.A}}", "template: t:1:6: unclosed left paren"},
      {"{{range $i, $j, $k := .A}}{{end}}", "too many declarations in range"},
  };
  for (const auto& c : cases) {
    // A new set for each row, so that nothing defined by one text can affect the next.
    TemplateSet set;
    auto st = set.Parse("t", c.text);
    // ASSERT rather than EXPECT, because the lines below read the error, which exists only if
    // parsing failed. A text that parses therefore ends the whole test, while a wrong message lets
    // the remaining rows run.
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().message.find(c.want), std::string::npos)
        << c.text << "\n got: " << st.error().message;
    // Callers can tell a faulty template from a missing one by the kind: a name or file that is
    // not found has kNotFound.
    EXPECT_TRUE(st.error().Is(ErrorKind::kInvalidArgument));
  }
}

// These texts all parse; they fail only once values are known. An unknown template name belongs
// here too, because it is looked up when the call runs, unlike an unknown function, which is
// already a parse error.
TEST(TextTemplates, ExecutionErrorsNameTheTemplateAndAction) {
  struct ErrCase {
    const char* text;
    const char* want;
  };
  const ErrCase cases[] = {
      {"\n  {{.Name.First}}",
       "template: t:2:5: executing \"t\" at <.Name.First>: can't evaluate field First in type "
       "string"},
      {"{{index .List 5}}", "error calling index: index out of range: 5"},
      {"{{len 3}}", "error calling len: len of type int"},
      {"{{eq .Name 1}}", "error calling eq: incompatible types for comparison"},
      {"{{lt .List .List}}", "error calling lt: invalid type for comparison"},
      {"{{not 1 2}}", "wrong number of args for not: want 1 got 2"},
      {"{{template \"nope\"}}", "template \"nope\" not defined"},
      {"{{.Name 1}}", "Name is not a method but has arguments"},
      {"{{range .Name}}{{end}}", "range can't iterate over Ada"},
      {"{{nil}}", "nil is not a command"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
       "exceeded maximum template depth (1000)"},
  };
  for (const auto& c : cases) {
    std::string got = Render(c.text);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.text << "\n got: " << got;
    // Rules out a parse error that happens to contain the wanted text. It holds for the recursive
    // row as well: the position names the text that held the define, "t", not the template "r".
    EXPECT_TRUE(got.starts_with("EXEC ERROR: template: t:")) << got;
  }
}

TEST(TextTemplates, CustomFunctionsAreCalledAndTheirErrorsStopExecution) {
  FuncMap funcs;
  funcs.Add("double", 1, [](Args a) -> Result<Value> {
    // Checked before the conversion below, which would throw on a string such as .Name. Returning
    // the failure as a value lets the executor report it with the function's name.
    if (!a[0].IsInteger()) return orv::Fail("not an integer");
    return Value::Of(a[0].json().get<std::int64_t>() * 2);
  });
  // Takes the name of a built-in: the result "mine" instead of 3 shows that the set's own
  // functions are preferred.
  funcs.Add("len", 1, [](Args) -> Result<Value> { return Value::Of("mine"); });
  TemplateSet set(Mode::kText, std::move(funcs));
  // The argument can be written or piped: 21 gives 42, and .Count, which is 3, gives 6.
  ASSERT_TRUE(set.Parse("ok", "{{double 21}} {{.Count | double}} {{len .List}}"));
  // Parses without complaint, as the type of .Name matters only when the function runs.
  ASSERT_TRUE(set.Parse("bad", "{{double .Name}}"));
  EXPECT_EQ(set.Execute("ok", kData).value(), "42 6 mine");
  auto bad = set.Execute("bad", kData);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("error calling double: not an integer"), std::string::npos);
  // The wrong number of arguments is caught before the function runs.
  ASSERT_TRUE(set.Parse("arity", "{{double 1 2}}"));
  // The text parsed above, so the argument count is checked during execution, not while parsing.
  EXPECT_NE(set.Execute("arity", kData).error().message.find("want 1 got 2"), std::string::npos);
}

// The values here belong to no caller's data: each call of "make" returns a new document, and the
// template goes on using parts of it after the call has returned. Storage freed too early would
// show up as wrong output or as a report from a memory checker.
TEST(TextTemplates, ComputedValuesStayAliveWhileUsed) {
  FuncMap funcs;
  funcs.Add("make", 0, [](Args) -> Result<Value> {
    return Value::Of(record::ParseJsonOrThrow(R"({"list":[{"name":"first"},{"name":"second"}]})"));
  });
  TemplateSet set(Mode::kText, std::move(funcs));
  // Two ways of holding on to a part: $x keeps element 1 of the list, whose name is "second",
  // across actions, and range walks the list of another result while its body reads each element.
  ASSERT_TRUE(set.Parse(
      "t", "{{$x := index (make).list 1}}{{$x.name}} {{range (make).list}}{{.name}},{{end}}"));
  // The data is an empty object, so all the names in the output come from "make".
  EXPECT_EQ(set.Execute("t", Json::object()).value(), "second first,second,");
}

}  // namespace
}  // namespace orv::platform::gotemplate
