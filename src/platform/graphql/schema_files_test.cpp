/*
 * Exercises RenderSchemaFiles on real files: the fixture makes a directory for the running test,
 * Write puts schema files under its graphql folder, and the tests compare the rendered text or the
 * error. SetUp has to create graphql/parts first, because opening an output file does not create
 * its directory.
 */
#include "platform/graphql/schema_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orv::platform::graphql {
namespace {

namespace fs = std::filesystem;

class SchemaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("orv-schema-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "graphql" / "parts");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "graphql" / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(SchemaFiles, RendersDepthFirstWithoutImportLines) {
  Write("index.graphql", "# note\n#import \"a.graphql\"\n#import \"parts/*.graphql\"\nschema { query: Q }\n");
  Write("a.graphql", "type A { x: Int }\n");
  // c is written before b, yet the expected text has b first, so the order does not follow
  // creation; d comes after c as c's own import.
  Write("parts/c.graphql", "#import \"../d.graphql\"\ntype C { x: Int }\n");
  Write("parts/b.graphql", "type B { x: Int }\n");
  // No final line break here, while the expected text still ends with one.
  Write("d.graphql", "type D { x: Int }");
  auto text = RenderSchemaFiles(dir_ / "graphql" / "index.graphql", "../graphql");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "#file: ../graphql/index.graphql\n\n# note\nschema { query: Q }\n\n"
            "#file: ../graphql/a.graphql\n\ntype A { x: Int }\n\n"
            "#file: ../graphql/parts/b.graphql\n\ntype B { x: Int }\n\n"
            "#file: ../graphql/parts/c.graphql\n\ntype C { x: Int }\n\n"
            "#file: ../graphql/d.graphql\n\ntype D { x: Int }\n");
}

TEST_F(SchemaFiles, FileReachedTwiceIsACycle) {
  Write("index.graphql", "#import \"a.graphql\"\n");
  Write("a.graphql", "#import \"index.graphql\"\n");
  auto text = RenderSchemaFiles(dir_ / "graphql" / "index.graphql", "graphql");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "file forms import cycle: index.graphql");
}

TEST_F(SchemaFiles, MissingIndexFails) {
  EXPECT_FALSE(RenderSchemaFiles(dir_ / "graphql" / "absent.graphql", "graphql"));
}

}  // namespace
}  // namespace orv::platform::graphql
