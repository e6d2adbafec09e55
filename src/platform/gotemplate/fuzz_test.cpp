// Mutation fuzzing of the parser and executor: arbitrary template text never crashes the
// engine, and in the HTML mode a hostile data value never reaches the page unescaped.
//
// The run is deterministic and bounded for CI; ORV_FUZZ_ITERATIONS raises the count for a
// longer local run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/gotemplate/template_set.hpp"

namespace orv::platform::gotemplate {
namespace {

// Each iteration takes the next seed template in turn, has Mutate change it one to four times, and
// parses and executes the result in the text mode and in the HTML mode against one fixed data
// value. Texts that fail to parse or execute are skipped, since an error is an accepted result
// here. HTML output is searched for the marker, which the data values carry and neither the seeds
// nor the dictionary contain. One generator serves the whole run, so a mutation depends on every
// draw before it.
constexpr std::string_view kMarker = "<xss";

const char* const kSeeds[] = {
    "<p>{{.S}}</p><a href=\"{{.U}}\" title='{{.S}}'>{{range $i, $e := .L}}{{$i}}{{$e}}{{end}}</a>",
    "<script>var a = {{.S}}; var b = \"{{.S}}\"; var c = `x${ {{.S}} }`; var r = /{{.S}}/;</script>",
    "<style>p { color: {{.S}}; background: url({{.U}}) } q::after { content: '{{.S}}' }</style>",
    "{{if .B}}<b {{.S}}>{{else if .N}}<i onclick=\"f({{.S}})\">{{else}}<u style={{.S}}>{{end}}",
    "{{define \"alpha\"}}<em>{{.}}</em>{{end}}{{with .M}}{{template \"alpha\" .k}}{{end}}"
    "{{block \"beta\" .S}}[{{.}}]{{end}}",
    "{{- /* c */ -}}{{$x := .S}}{{$x = printf \"%s-%d\" $x 3}}{{$x | html}}{{index .L 1}}"
    "{{slice .S 1 3}}{{len .L}}",
    "<textarea>{{.S}}</textarea><title>{{.S}}</title><!-- {{.S}} --><{{.S}}>",
    "{{range .M}}{{.}}{{else}}none{{end}}{{range 3}}{{if eq . 1}}{{continue}}{{end}}{{.}}{{end}}",
    "{{and .B .N}} {{or .Z .S}} {{not .B}} {{lt 1 2.5}} {{eq .S \"a\" \"b\"}} {{print .L .M}}",
    "<a href=\"/q?x={{.S}}#{{.U}}\" data-url=\"{{.U}}\" xlink:href={{.U}}>",
};

const char* const kDictionary[] = {
    "{{", "}}", "{{-", "-}}", " ", ".", ".S", ".U", ".L", ".M", "$", "$x", ":=", "=", "|", "(", ")",
    "\"", "'", "`", "if ", "else", "end", "range ", "with ", "define ", "template ", "block ",
    "break", "continue", "nil", "true", "index ", "printf ", "html ", "js ", "urlquery ",
    "<script>", "</script>", "<style>", "<a href=\"", "\">", "<", ">", "/*", "*/", "<!--", "-->",
    "onclick=", "style=\"", "${", "}", "{", "\\", "\n", "1", "2",
};

std::string Mutate(std::mt19937& rng, std::string text) {
  // n must be at least 1: with 0 the unsigned n - 1 wraps to the largest value and the draw is no
  // longer a valid index.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    // The position may equal the size, which lets an insert append; the cases that copy, erase or
    // overwrite test at < text.size() first.
    std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
    switch (pick(5)) {
      case 0:
        text.insert(at, kDictionary[pick(std::size(kDictionary))]);
        break;
      case 1:
        if (!text.empty() && at < text.size()) text.erase(at, 1 + pick(8));
        break;
      case 2:
        if (at < text.size()) {
          // With 100 characters and at = 95 the copied run is 1 to 5 long.
          std::size_t len = 1 + pick(std::min<std::size_t>(40, text.size() - at));
          text.insert(pick(text.size() + 1), text.substr(at, len));
        }
        break;
      case 3:
        // Gives 32 to 125, or one time in four 132 to 225, without regard for valid UTF-8.
        if (at < text.size()) text[at] = static_cast<char>(pick(94) + 32 + (pick(4) == 0 ? 100 : 0));
        break;
      default:
        text.insert(at, std::string(kSeeds[pick(std::size(kSeeds))]).substr(0, pick(60)));
        break;
    }
  }
  return text;
}

TEST(TemplateFuzz, ArbitraryTextNeverCrashesAndNeverLeaksHostileData) {
  const Json data = {
      {"S", "<xss>\"'&`${}</script></style>--!>"},
      {"U", "javascript:<xss>"},
      {"L", {"<xss>", 1, "<xss>/"}},
      {"M", {{"k", "<xss>"}, {"j", "</textarea><xss>"}}},
      {"B", true},
      {"N", 0},
      {"Z", ""},
  };
  long iterations = 20000;
  // A text that is not a number gives 0; the loop is then skipped and the final check fails on 0 >
  // 0.
  if (const char* env = std::getenv("ORV_FUZZ_ITERATIONS")) iterations = std::atol(env);
  std::mt19937 rng(20260101);
  long parsed = 0;
  // Counts both modes, so 20000 iterations can reach 40000 and must exceed 5000.
  long executed = 0;
  for (long i = 0; i < iterations; ++i) {
    std::string text = Mutate(rng, kSeeds[static_cast<std::size_t>(i) % std::size(kSeeds)]);
    for (Mode mode : {Mode::kText, Mode::kHtml}) {
      TemplateSet set(mode);
      if (!set.Parse("fuzz", text)) continue;
      ++parsed;
      auto out = set.Execute("fuzz", data);
      if (!out) continue;
      ++executed;
      if (mode == Mode::kHtml) {
        ASSERT_EQ(out->find(kMarker), std::string::npos) << "template:\n" << text << "\noutput:\n" << *out;
      }
    }
  }
  // The mutations must leave enough valid templates for the run to mean something.
  EXPECT_GT(executed, iterations / 4) << "parsed " << parsed;
}

}  // namespace
}  // namespace orv::platform::gotemplate
