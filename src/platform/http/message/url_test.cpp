#include "platform/http/message/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/percent/percent.hpp"

namespace orv::platform::http {
namespace {

TEST(CleanPath, ResolvesDotsAndRepeatedSlashes) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"//a//b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // escapes are not dots
      {"a/.", "a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../../../c", "../c"},
      {"../a/..", ".."},
      {"a/b/..", "a"},
      {"//", "/"},
      {"a/", "a"},
      {"/a/", "/a"},
      {"/a/.../", "/a/..."},
      {"/a/../", "/"},
      {"/a/b//", "/a/b"},
      {"../", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
    // IsCleanPath may miss a clean path, never call one clean that is not.
    if (IsCleanPath(c.path)) {
      EXPECT_EQ(std::string_view(c.path), c.want) << c.path;
    }
    // Written into a string that held something longer before.
    std::string out = "/left/over/from/before/and/longer/still";
    CleanPathInto(c.path, out);
    EXPECT_EQ(out, c.want) << c.path;
  }
  for (const char* clean :
       {"/", "/a/b", "/a/.../b", "a", "/.a/a./..b/b../.../x", "/api/users/me"}) {
    EXPECT_TRUE(IsCleanPath(clean)) << clean;
  }
  for (const char* unclean :
       {"", "//", "/a//b", "/./a", "/a/..", "/../a", "./a", "..", "a/", "/a/."}) {
    EXPECT_FALSE(IsCleanPath(unclean)) << unclean;
  }
}

TEST(ForEachQueryPair, DecodesInOrderAndSkipsWhatParseQuerySkips) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* query;
    Pairs want;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a&b=&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"a+b=c+d&%61%3D=%26%2b", {{"a b", "c d"}, {"a=", "&+"}}},
      {"a=b=c", {{"a", "b=c"}}},
      // A malformed escape in the key or the value drops the pair, and only that pair.
      {"a=%zz&b%=1&c=%4&d=ok", {{"d", "ok"}}},
      {"p=%&p=2", {{"p", "2"}}},
  };
  for (const auto& c : cases) {
    Pairs got;
    ForEachQueryPair(c.query, [&](std::string_view key, std::string_view value) {
      got.emplace_back(key, value);
    });
    EXPECT_EQ(got, c.want) << c.query;
    Values grouped;
    for (const auto& [key, value] : c.want) grouped[key].push_back(value);
    EXPECT_EQ(ParseQuery(c.query), grouped) << c.query;
  }
}

// The path and the query are written into the same two strings request after request: each
// holds only what this target gives.
TEST(SplitTarget, GivesTheDecodedPathAndTheRawQuery) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/a/long/path/that/needs/storage?x=1&y=%41", "/a/long/path/that/needs/storage", "x=1&y=%41"},
      {"/b", "/b", ""},
      {"/a%20b/%2F?q", "/a b//", "q"},
      {"/bad%zz", "/bad%zz", ""},
      {"/cut%4", "/cut%4", ""},
      {"/plus+stays", "/plus+stays", ""},
      {"/?", "/", ""},
      {"http://host:1/p%41th?z", "/pAth", "z"},
      {"https://host", "/", ""},
  };
  std::string path = "left over";
  std::string query = "left over";
  for (const auto& c : cases) {
    SplitTarget(c.target, path, query);
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

// Query strings and form bodies are written with the query form of percent-encoding (a blank
// as "+"): what it writes reads back as it was, a literal "+" included.
TEST(ParseQuery, ReadsBackWhatQueryEscapeWrites) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"name", "Ann Lee"},    {"a+b", "1+1=2"},  {"amp&", "x&y"},     {"pct", "50%"},
      {"semi;comma,", "é ü"}, {"", "empty key"}, {"empty value", ""}, {"slash/", "?#"},
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query += '&';
    query += percent::QueryEscape(key) + "=" + percent::QueryEscape(value);
  }
  const Values read = ParseQuery(query);
  for (const auto& [key, value] : pairs) {
    auto it = read.find(key);
    ASSERT_NE(it, read.end()) << key << " in " << query;
    EXPECT_EQ(it->second, std::vector<std::string>{value}) << key << " in " << query;
    EXPECT_EQ(PercentDecode(percent::QueryEscape(value), true), value);
  }
}

}  // namespace
}  // namespace orv::platform::http
