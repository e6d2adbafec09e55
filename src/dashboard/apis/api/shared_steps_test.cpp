/*
 * Pins down two pure steps behind saving a definition: the cleaning of slugs and the schema check.
 * Both are called directly, with no server or store. The schema test compiles the schema first and
 * then reads the three outcomes of a check: an empty list, a list of errors, or no list at all.
 */
#include <gtest/gtest.h>

#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api/handlers.hpp"

namespace orv::dashboard::apis::api {
namespace {

TEST(CleanSlug, KeepsSafeCharactersAndDropsRunsOfSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/my api//v1/", "myapiv1"},
      {"Petstore API", "PetstoreAPI"},
      {"a/b///c", "a/bc"},
      {"/-_./", "-_."},
      {"a/b/c", "a/b/c"},
      {"", ""},
      {"///", ""},
      {"ü$x?y", "xy"},
  };
  // The input is printed on failure, since the cases share one line.
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanSlug(in), out) << in;
}

TEST(APIDefinitionSchema, CompilesAndChecksTheDefinitionMember) {
  ASSERT_TRUE(CompileAPIDefinitionSchema());
  const std::string valid =
      R"({"name":"n","auth":{},"proxy":{"target_url":"http://x/"},)"
      R"("version_data":{"not_versioned":true,"versions":{"Default":{"name":"Default","expires":""}}}})";
  auto none = APIDefinitionErrors(valid);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << (none->empty() ? "" : none->front());
  // A JSON null counts as a definition without errors.
  EXPECT_TRUE(APIDefinitionErrors("null")->empty());

  auto errors = APIDefinitionErrors(R"({"name":"n","unknown":1})");
  ASSERT_TRUE(errors);
  EXPECT_GE(errors->size(), 4u);  // three required members missing, one not allowed
  // The whole list is compared, so the texts and their order are both fixed; a missing member of a
  // version is reported for the member and again for the version.
  auto typed = APIDefinitionErrors(
      R"({"name":"n","auth":{"use_certificate":"yes"},"proxy":{"target_url":"x"},)"
      R"("version_data":{"not_versioned":true,"versions":{"v1":{"name":"v1"}}},"slug":"@@"})");
  ASSERT_TRUE(typed);
  // The slug's pattern is unanchored: "@@" passes.
  EXPECT_EQ(*typed, (std::vector<std::string>{
                        "auth.use_certificate: Invalid type. Expected: boolean, given: string",
                        "version_data.versions.v1.expires: expires is required",
                        "version_data.versions.v1: Property \"v1\" has a value that fails the "
                        "schema of pattern \"^[a-zA-Z0-9]+$\""}));
  // Text that is not JSON gives a failed result, not a list of errors.
  EXPECT_FALSE(APIDefinitionErrors("{not json"));
}

}  // namespace
}  // namespace orv::dashboard::apis::api
