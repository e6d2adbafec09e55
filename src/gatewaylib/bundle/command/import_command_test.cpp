/*
 * Tests RunImport and ProcessPortNames from the outside, by the errors and text they return. The
 * fixture writes a small Swagger document into a temporary folder before each of its tests. One
 * test walks a table of refused inputs, another feeds the printed definition back in as the file a
 * version is added to, and the last covers the port name pairs.
 */
#include "gatewaylib/bundle/command/import_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::bundle {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSwagger = R"({"swagger": "2.0", "info": {"title": "Pets", "version": "1"},
  "basePath": "/v1", "paths": {"/pets": {"get": {"description": "list"}}}})";

class ImportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    swagger_ = (fs::path(dir_.path()) / "pets.json").string();
    std::ofstream(swagger_) << kSwagger;
  }
  test_support::TempDir dir_;
  std::string swagger_;
};

// Each case fails before the document is opened, so the same Swagger file can stand in for every
// mode. The WSDL case likewise names a "d.json" that is never read, because the empty as_version
// is refused first.
TEST_F(ImportCommand, RefusalsInEveryMode) {
  struct Case {
    ImportInputs in;
    std::string error;
  };
  std::vector<Case> cases = {
      {{.input = swagger_}, "Unknown mode"},
      {{.input = swagger_, .swagger_mode = true, .create_api = true, .org_id = "o"},
       "No upstream target or org ID defined, these are both required"},
      {{.input = swagger_, .blueprint_mode = true, .create_api = true, .org_id = "o"},
       "No upstream target or org ID defined, these are both required"},
      {{.input = swagger_, .wsdl_mode = true, .create_api = true, .org_id = "o"},
       "No upstream target or org ID defined, these are both required"},
      {{.input = swagger_, .swagger_mode = true},
       "If adding to an API, the path to the definition must be listed"},
      {{.input = swagger_, .wsdl_mode = true, .for_api = "d.json"},
       "No version defined for this import operation, please set an import ID using the "
       "--as-version flag"},
  };
  for (const auto& c : cases) {
    auto ran = RunImport(c.in);
    // A fatal assertion, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(ran) << c.error;
    EXPECT_EQ(ran.error().message, c.error);
  }
}

TEST_F(ImportCommand, CreatesThenAddsAVersion) {
  // Two modes are set at once to show that Swagger is taken ahead of API Blueprint.
  ImportInputs create{.input = swagger_, .swagger_mode = true, .blueprint_mode = true,
                      .create_api = true, .org_id = "org", .upstream_target = "http://up"};
  auto made = RunImport(create);
  ASSERT_TRUE(made) << made.error().message;
  auto definition = record::Json::parse(*made);
  EXPECT_EQ(definition["org_id"], "org");
  EXPECT_FALSE(definition.contains("id")) << "the empty id is left out";
  // The first search lands on the newline and the second on the quote, so a newline and four
  // blanks put them 5 apart.
  EXPECT_EQ(made->find("\n    \"api_id\""), made->find("\"api_id\"") - 5) << "four blanks a level";

  std::string path = (fs::path(dir_.path()) / "def.json").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // RunImport opens the file.
  std::ofstream(path) << *made;
  ImportInputs add{.input = swagger_, .swagger_mode = true, .for_api = path, .as_version = "v2"};
  auto added = RunImport(add);
  ASSERT_TRUE(added) << added.error().message;
  auto versioned = record::Json::parse(*added);
  EXPECT_FALSE(versioned["version_data"]["not_versioned"].get<bool>());
  EXPECT_TRUE(versioned["version_data"]["versions"].contains("v2"));
}

TEST(PortNames, PairsLaterWinAndAPairNeedsAColon) {
  auto ports = ProcessPortNames("a:p1,b:p2,a:p3");
  ASSERT_TRUE(ports);
  EXPECT_EQ(*ports, (std::map<std::string, std::string>{{"a", "p3"}, {"b", "p2"}}));
  EXPECT_TRUE(ProcessPortNames("")->empty());
  EXPECT_FALSE(ProcessPortNames("a:p1,b"));
}

}  // namespace
}  // namespace orv::gatewaylib::bundle
