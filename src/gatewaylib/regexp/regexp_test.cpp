/*
 * Checks the wrapper's results against written-out expectations, and FirstSubmatch against
 * FindStringSubmatch. The patterns are small enough to trace by hand and lean on the edge cases:
 * empty matches, groups that took no part, limits, and wrappers with no expression. Most
 * expressions come through Compile or MustCompile, so the compile cache is on the path as well.
 */
#include "gatewaylib/regexp/regexp.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orv::gatewaylib::regexp {
namespace {

using Strings = std::vector<std::string>;

TEST(Regexp, FindsAndReplacesWithTheUsualConventions) {
  auto re = Compile("a*").value();
  // No empty match right after a match: the one at "c" is skipped.
  EXPECT_EQ(re.FindAllString("baaac", -1), (Strings{"", "aaa", ""}));
  // The limit counts reported matches, and the empty one before "b" is the first of the two.
  EXPECT_EQ(re.FindAllString("baaac", 2), (Strings{"", "aaa"}));
  // Replaced are the empty match at 0, "aaa", and the empty match at the end; "b" and "c" are
  // copied between them.
  EXPECT_EQ(re.ReplaceAllString("baaac", "X"), "XbXcX");
  EXPECT_EQ(re.FindAllStringIndex("baaac", -1), (std::vector<Indexes>{{0, 0}, {1, 4}, {5, 5}}));

  auto words = Compile(R"((?P<first>\w+) (\w+))").value();
  // "$1x" is read as a group named "1x", which does not exist and gives nothing; braces end a name
  // explicitly. "$$" gives one "$", and a lone "$" at the end stays.
  EXPECT_EQ(words.ReplaceAllString("hello world", "${2} $first [$1x] $$ $"), "world hello [] $ $");
  EXPECT_EQ(words.ReplaceAllLiteralString("hello world", "$1"), "$1");
  EXPECT_EQ(words.FindStringSubmatch("say hello world"), (Strings{"say hello", "say", "hello"}));
  // Three pairs: the whole match 0 to 9, "say" 0 to 3, "hello" 4 to 9.
  EXPECT_EQ(words.FindStringSubmatchIndex("say hello world"), (Indexes{0, 9, 0, 3, 4, 9}));
  EXPECT_EQ(words.SubexpNames(), (Strings{"", "first", ""}));
  EXPECT_EQ(words.NumSubexp(), 2);
  EXPECT_EQ(
      words.Expand("> ", "$2-$1", "hello world", words.FindStringSubmatchIndex("hello world")),
      "> world-hello");

  auto optional_group = Compile("a(x)?b").value();
  EXPECT_EQ(optional_group.FindStringSubmatch("ab"), (Strings{"ab", ""}));
  // Only the offsets tell a group that took no part (-1) from one that matched empty text; the
  // text form above gives "" for both.
  EXPECT_EQ(optional_group.FindStringSubmatchIndex("ab"), (Indexes{0, 2, -1, -1}));
  EXPECT_TRUE(optional_group.FindStringSubmatch("zz").empty());

  auto upper = Compile("[a-z]+").value();
  EXPECT_EQ(upper.ReplaceAllStringFunc(
                "ab-cd", [](std::string_view m) { return std::string(m.size(), '*'); }),
            "**-**");

  auto a = Compile("a").value();
  // The last "a" ends the text, so an empty piece follows it.
  EXPECT_EQ(a.Split("banana", -1), (Strings{"b", "n", "n", ""}));
  EXPECT_EQ(a.Split("banana", 2), (Strings{"b", "nana"}));
  EXPECT_TRUE(a.Split("banana", 0).empty());
  EXPECT_TRUE(a.MatchString("cat"));
  EXPECT_FALSE(a.Match("dog"));
  std::istringstream reader("xxa");
  EXPECT_EQ(a.FindReaderIndex(reader), (Indexes{2, 3}));

  // Offsets step over whole UTF-8 characters.
  EXPECT_EQ(Compile("").value().FindAllStringIndex("é", -1),
            (std::vector<Indexes>{{0, 0}, {2, 2}}));
}

TEST(Regexp, LongestAndPosixPreferTheLongestMatch) {
  auto first = Compile("a|ab").value();
  // Leftmost-first takes the first alternative that matches, even though "ab" would be longer.
  EXPECT_EQ(first.FindString("ab"), "a");
  auto longest = first.Copy();
  // The copy shares the compiled expression until this call gives it one of its own.
  longest.Longest();
  EXPECT_EQ(longest.FindString("ab"), "ab");
  EXPECT_EQ(first.FindString("ab"), "a");  // the copy's switch does not touch the original
  EXPECT_EQ(CompilePOSIX("a|ab").value().FindString("ab"), "ab");
  EXPECT_FALSE(CompilePOSIX(R"(\d)").has_value());  // Perl classes are not POSIX
}

// The first match's groups as views, as FindStringSubmatch gives them as texts, for the
// leftmost-first and the longest flavour, a group that took no part, no match, and a span
// shorter than the groups.
TEST(Regexp, FirstSubmatchGivesTheFirstMatchsGroupsAsViews) {
  struct Case {
    Regexp re;
    std::string text;
  };
  // Built ahead of the table because Longest changes the wrapper in place and returns nothing.
  Regexp longest = MustCompile("a(b*)");
  longest.Longest();
  for (const Case& c : std::vector<Case>{{MustCompile("(\\w+)-(\\d+)"), "x phone-7 tv-8"},
                                         {MustCompile("a(x)?(b)"), "zab"},
                                         {MustCompile("a(b*?)"), "abbb"},
                                         {longest, "abbb"},
                                         {MustCompile("(q)"), "abc"}}) {
    SCOPED_TRACE(c.re.String());
    // Filled with "unset" so that a place FirstSubmatch fails to write shows up in the comparison.
    // For "a(x)?(b)" on "zab" the places must become "ab", "" and "b".
    std::vector<std::string_view> groups(c.re.NumSubexp() + 1, "unset");
    const bool matched = c.re.FirstSubmatch(c.text, groups);
    const std::vector<std::string> expected = c.re.FindStringSubmatch(c.text);
    ASSERT_EQ(matched, !expected.empty());
    // The "(q)" case ends here: without a match the places keep "unset" and there is nothing to
    // compare.
    if (!matched) continue;
    EXPECT_EQ(std::vector<std::string>(groups.begin(), groups.end()), expected);
  }
  // One place for a pattern with two groups: only the whole match is written, and nothing past the
  // span.
  std::string_view only_match[1] = {"unset"};
  ASSERT_TRUE(MustCompile("(\\w+)-(\\d+)").FirstSubmatch("phone-7", only_match));
  EXPECT_EQ(only_match[0], "phone-7");
  EXPECT_FALSE(Regexp().FirstSubmatch("x", only_match));
}

TEST(Regexp, LiteralPrefix) {
  struct Case {
    const char* pattern;
    const char* prefix;
    bool complete;
  };
  // The flag is true only when the whole pattern is literal, and an escaped dot still counts as
  // literal. "+" takes back the "c" before it, while "(" just ends the run.
  const Case cases[] = {
      {"abc", "abc", true},     {"abc+", "ab", false}, {"/api/(.*)", "/api/", false},
      {R"(a\.b)", "a.b", true}, {"a|b", "", false},    {"^a", "", false},
  };
  for (const auto& c : cases) {
    auto [prefix, complete] = Compile(c.pattern).value().LiteralPrefix();
    EXPECT_EQ(prefix, c.prefix) << c.pattern;
    EXPECT_EQ(complete, c.complete) << c.pattern;
  }
}

TEST(Regexp, AWrapperWithoutExpressionGivesEmptyResults) {
  Regexp none;
  // Must do nothing here, since there is no pattern to recompile.
  none.Longest();
  EXPECT_FALSE(none.HasExpression());
  EXPECT_EQ(none.String(), "");
  EXPECT_EQ(none.NumSubexp(), 0);
  EXPECT_TRUE(none.SubexpNames().empty());
  EXPECT_EQ(none.LiteralPrefix(), (std::pair<std::string, bool>{"", false}));
  EXPECT_FALSE(none.MatchString("x"));
  EXPECT_FALSE(none.Match("x"));
  // One stream for each call, so that no result depends on what an earlier call consumed.
  std::istringstream r1("x"), r2("x"), r3("x");
  EXPECT_FALSE(none.MatchReader(r1));
  EXPECT_TRUE(none.FindReaderIndex(r2).empty());
  EXPECT_TRUE(none.FindReaderSubmatchIndex(r3).empty());
  EXPECT_EQ(none.Find("x"), "");
  EXPECT_EQ(none.FindString("x"), "");
  EXPECT_TRUE(none.FindIndex("x").empty());
  EXPECT_TRUE(none.FindStringIndex("x").empty());
  EXPECT_TRUE(none.FindSubmatch("x").empty());
  EXPECT_TRUE(none.FindStringSubmatch("x").empty());
  EXPECT_TRUE(none.FindSubmatchIndex("x").empty());
  EXPECT_TRUE(none.FindStringSubmatchIndex("x").empty());
  EXPECT_TRUE(none.FindAll("x", -1).empty());
  EXPECT_TRUE(none.FindAllString("x", -1).empty());
  EXPECT_TRUE(none.FindAllIndex("x", -1).empty());
  EXPECT_TRUE(none.FindAllStringIndex("x", -1).empty());
  EXPECT_TRUE(none.FindAllSubmatch("x", -1).empty());
  EXPECT_TRUE(none.FindAllStringSubmatch("x", -1).empty());
  EXPECT_TRUE(none.FindAllSubmatchIndex("x", -1).empty());
  EXPECT_TRUE(none.FindAllStringSubmatchIndex("x", -1).empty());
  // Returns non-empty text, so a call to it would show in the results below.
  auto f = [](std::string_view) { return std::string("y"); };
  EXPECT_EQ(none.ReplaceAll("x", "y"), "");
  EXPECT_EQ(none.ReplaceAllString("x", "y"), "");
  EXPECT_EQ(none.ReplaceAllLiteral("x", "y"), "");
  EXPECT_EQ(none.ReplaceAllLiteralString("x", "y"), "");
  EXPECT_EQ(none.ReplaceAllFunc("x", f), "");
  EXPECT_EQ(none.ReplaceAllStringFunc("x", f), "");
  EXPECT_EQ(none.ReplaceAllStringFunc("x", f, "id"), "");
  // Even the text already in dst is dropped when there is no expression.
  EXPECT_EQ(none.Expand("dst", "$1", "x", {0, 1}), "");
  EXPECT_EQ(none.ExpandString("dst", "$1", "x", {0, 1}), "");
  EXPECT_TRUE(none.Split("x", -1).empty());
  Regexp copy = none.Copy();
  EXPECT_FALSE(copy.HasExpression());
}

TEST(MustCompile, PanicsQuotingThePattern) {
  struct Case {
    std::string pattern;
    std::string starts;
  };
  // Each pattern has an unclosed parenthesis, so each fails to compile. The second holds a
  // backquote and the third a newline, which forces the double-quoted form.
  const Case cases[] = {
      {"a(", "regexp: Compile(`a(`): "},
      {"`(", "regexp: Compile(\"`(\"): "},
      {"\"(\n", "regexp: Compile(\"\\\"(\\n\"): "},
  };
  for (const auto& c : cases) {
    try {
      MustCompile(c.pattern);
      // Reached only when MustCompile returns instead of throwing.
      ADD_FAILURE() << "no panic for " << c.pattern;
    } catch (const Panic& p) {
      std::string what = p.what();
      // Searching backwards from position 0 can succeed only at the start, which makes this a
      // prefix test. The engine's own wording is not compared, only that some text follows.
      EXPECT_EQ(what.rfind(c.starts, 0), 0u) << what;
      EXPECT_GT(what.size(), c.starts.size()) << "the engine's error follows";
    }
  }
  EXPECT_TRUE(MustCompile("^ok$").MatchString("ok"));
}

TEST(Quote, BackquotesWhenItCanElseEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A tab and valid UTF-8 may stand between backquotes; a byte order mark, an invalid byte and a
  // NUL are escaped. The NUL case passes its length, as a plain literal would end at that byte and
  // give an empty string.
  const Case cases[] = {
      {"a\tb", "`a\tb`"},
      {"é", "`é`"},
      {"\xEF\xBB\xBF", "\"\\ufeff\""},
      {"\xFF", "\"\\xff\""},
      {std::string("\0", 1), "\"\\x00\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace orv::gatewaylib::regexp
