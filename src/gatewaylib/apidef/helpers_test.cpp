/*
 * Tests two small helpers of API definitions: HostList, with its index checks and whole-list
 * replacement, and StringRegexMap, with its reversible matching. Tables hold the inputs next to
 * the expected results. A StringRegexMap has its pattern compiled by Init before it is used for
 * matching, also in the case where Init fails.
 */
#include <gtest/gtest.h>

#include "gatewaylib/apidef/host_list.hpp"
#include "gatewaylib/apidef/string_regex_map.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef {
namespace {

using Strings = std::vector<std::string>;

// With two hosts, indexes 0 and 1 are valid and Len(), which is 2, is the first one past the end.
// On an empty list even 0 is out of range.
TEST(HostList, GetIndexChecksTheIndex) {
  auto empty = NewHostListFromList({});
  auto hosts = NewHostListFromList({"http://a", "http://b"});
  struct Case {
    HostList* list;
    int index;
    const char* host;  // or the error
    bool ok;
  };
  const Case cases[] = {
      {hosts.get(), 0, "http://a", true},
      {hosts.get(), 1, "http://b", true},
      {hosts.get(), -1, "index must be positive int", false},
      {hosts.get(), hosts->Len(), "index out of range", false},
      {empty.get(), 0, "index out of range", false},
  };
  for (const auto& c : cases) {
    auto got = c.list->GetIndex(c.index);
    // Must hold before the next line, which reads either the value or the error depending on c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.index;
    EXPECT_EQ(c.ok ? *got : got.error().message, c.host) << c.index;
  }
}

TEST(HostList, SetReplacesTheListAsAWhole) {
  auto hosts = NewHostListFromList({"http://a"});
  Strings before = hosts->All();
  hosts->Set({"http://b", "http://c"});
  EXPECT_EQ(before, Strings{"http://a"});  // a list handed out stays as it was
  EXPECT_EQ(hosts->All(), (Strings{"http://b", "http://c"}));
  EXPECT_EQ(hosts->Len(), 2);
}

// Reverse flips the matched flag but leaves the groups alone: with "^(gold|silver)$" reversed,
// "silver" gives false together with its groups, and "bronze" gives true with none.
TEST(StringRegexMap, MatchesWithAndWithoutReverse) {
  struct Case {
    const char* pattern;
    bool reverse;
    const char* value;
    bool matched;
    Strings groups;
    const char* check;
  };
  const Case cases[] = {
      {"^(gold|silver)$", false, "gold", true, {"gold", "gold"}, "gold"},
      {"^(gold|silver)$", false, "bronze", false, {}, ""},
      {"^(gold|silver)$", true, "bronze", true, {}, ""},
      {"^(gold|silver)$", true, "silver", false, {"silver", "silver"}, "silver"},
  };
  for (const auto& c : cases) {
    StringRegexMap m{.MatchPattern = c.pattern, .Reverse = c.reverse};
    ASSERT_TRUE(m.Init().has_value());
    auto [matched, groups] = m.FindStringSubmatch(c.value);
    EXPECT_EQ(matched, c.matched) << c.value;
    EXPECT_EQ(groups, c.groups) << c.value;
    EXPECT_EQ(m.Check(c.value), c.check) << c.value;  // reverse is not applied
  }

  StringRegexMap all{.MatchPattern = R"((\d)(\w))", .Reverse = false};
  ASSERT_TRUE(all.Init().has_value());
  // The text has three matches and the limit is 2, so "3c" is left out. Each result starts with
  // the whole match, followed by its groups.
  auto [matched, found] = all.FindAllStringSubmatch("1a 2b 3c", 2);
  EXPECT_TRUE(matched);
  EXPECT_EQ(found, (std::vector<Strings>{{"1a", "1", "a"}, {"2b", "2", "b"}}));
  all.Reverse = true;
  // The text has no digit, so nothing matches, and Reverse turns that into true.
  EXPECT_TRUE(all.FindAllStringSubmatch("none", -1).first);
}

TEST(StringRegexMap, APatternThatDoesNotCompileIsLoggedAndNeverMatches) {
  test_support::LogCapture log;
  // Reverse is set on purpose: flipping "no match" without checking for a compiled pattern would
  // make a broken pattern match everything.
  StringRegexMap m{.MatchPattern = "(unclosed", .Reverse = true};
  auto st = m.Init();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("missing )"), std::string::npos) << st.error().message;
  EXPECT_EQ(log.Count("Could not compile matchRegex for StringRegexMap"), 1) << log.Text();
  EXPECT_NE(log.Text().find("(unclosed"), std::string::npos) << log.Text();  // the pattern field
  EXPECT_EQ(m.FindStringSubmatch("(unclosed"), (std::pair<bool, Strings>{false, {}}));
  EXPECT_FALSE(m.FindAllStringSubmatch("x", -1).first);
  EXPECT_EQ(m.Check("(unclosed"), "");
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
