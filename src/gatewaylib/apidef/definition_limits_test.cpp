/*
 * Feeds generated JSON text to CheckDefinitionLimits and checks both sides of the bounds: a count
 * exactly at a limit passes, one more is refused. The helpers write definitions with a chosen
 * number of entries, and a table pairs each text with the expected message, left empty where the
 * text must pass. The other tests cover strings that look like JSON structure, lists inside lists,
 * and text that does not parse.
 */
#include "gatewaylib/apidef/definition_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::gatewaylib::apidef {
namespace {

// The member name is a parameter so that a case can write "Versions" and still expect the versions
// bound. The index in the key keeps entries distinct: a count of 2 gives "v0" and "v1".
std::string Versions(std::size_t count, std::string_view member = "versions") {
  std::string text =
      R"({"name":"a","version_data":{"not_versioned":false,")" + std::string(member) + R"(":{)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"("v)" + std::to_string(i) + R"(":{"name":"v)" + std::to_string(i) + R"("})";
  }
  return text + "}}}";
}

// One version "v1" with `white` entries in paths.white_list and `ignored` in
// extended_paths.ignored.
std::string Paths(std::size_t white, std::size_t ignored) {
  std::string text = R"({"version_data":{"versions":{"v1":{"paths":{"white_list":[)";
  for (std::size_t i = 0; i < white; ++i) text += (i ? ",\"/w" : "\"/w") + std::to_string(i) + '"';
  text += R"(]},"extended_paths":{"ignored":[)";
  for (std::size_t i = 0; i < ignored; ++i) {
    text += (i ? ",{\"path\":\"/i" : "{\"path\":\"/i") + std::to_string(i) +
            R"(","method_actions":{}})";
  }
  return text + "]}}}}}";
}

// Builds a list of plain numbers: ("tags", 2) gives "tags":[1,1]. The comma goes before an entry
// and is skipped for the first, so a count of 0 still yields valid JSON.
std::string List(std::string_view member, std::size_t count) {
  std::string text = R"({"name":"a",")" + std::string(member) + R"(":[)";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",1" : "1";
  return text + "]}";
}

// The paths cases show that the two lists are added up: 5000 and 5000 reach the bound of 10000 and
// pass, while 5000 and 5001 are refused although neither list is long on its own.
TEST(DefinitionLimits, RefusesEachListPastItsBoundAndNamesIt) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: within the bounds
  } cases[] = {
      {"versions at the bound", Versions(kMaxVersions), ""},
      {"one version too many", Versions(kMaxVersions + 1),
       "API object validation failed: 'api_definition.version_data.versions' holds more than "
       "1000 entries"},
      {"member names in any case", Versions(kMaxVersions + 1, "Versions"),
       "API object validation failed: 'api_definition.version_data.Versions' holds more than "
       "1000 entries"},
      {"paths at the bound", Paths(kMaxPathsPerVersion / 2, kMaxPathsPerVersion / 2), ""},
      {"paths of two lists together", Paths(kMaxPathsPerVersion / 2, kMaxPathsPerVersion / 2 + 1),
       "API object validation failed: 'api_definition.version_data.versions.v1' holds more than "
       "10000 paths"},
      {"list at the bound", List("allowed_ips", kMaxListEntries), ""},
      {"list past the bound", List("allowed_ips", kMaxListEntries + 1),
       "API object validation failed: 'api_definition.allowed_ips' holds more than 10000 "
       "entries"},
  };
  for (const auto& c : cases) {
    auto checked = CheckDefinitionLimits(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      // Stops the test here on an unexpected pass, since the lines below read an error that would
      // not exist.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, c.error) << c.name;
      EXPECT_EQ(checked.error().kind, ErrorKind::kInvalidArgument) << c.name;
    }
  }
}

TEST(DefinitionLimits, StringsAndNestedListsAreCountedAsTheyParse) {
  // Brackets, quotes and commas inside strings are no entries.
  std::string many_in_a_string(3 * kMaxListEntries, ',');
  EXPECT_TRUE(
      CheckDefinitionLimits(R"({"name":"[)" + many_in_a_string + R"(\"{[","tags":["a,b"]})"));
  // A list of lists: the inner list is named under the outer one.
  std::string nested = R"({"config_data":{"m":[[)";
  // The loop includes kMaxListEntries itself, so the inner list gets 10001 entries while the outer
  // one holds a single entry.
  for (std::size_t i = 0; i <= kMaxListEntries; ++i) nested += i ? ",true" : "true";
  nested += "]]}}";
  auto checked = CheckDefinitionLimits(nested);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "API object validation failed: 'api_definition.config_data.m[]' holds more than "
            "10000 entries");
}

TEST(DefinitionLimits, TextThatIsNotJsonIsLeftToTheParser) {
  // The last text opens 1048576 lists and closes none, so a check that recursed once per bracket
  // could run out of stack.
  const std::string texts[] = {
      "", "{", "]]]}}}", "{\"a\":[1,2", "\"unclosed", "nul", std::string(1 << 20, '[')};
  for (const auto& text : texts) {
    EXPECT_TRUE(CheckDefinitionLimits(text)) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::apidef
