/*
 * Runs the schema cache against real files in a fresh temporary directory. Asking twice for an
 * untouched path must give the same compiled object, while rewriting that file, or one it
 * references, must show in the next result. Failures to open or compile come back as errors with
 * exact text. The path-to-URL conversion is tested separately, without the directory.
 */
#include "jsonschema/schema_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv::jsonschema {
namespace {

class SchemaCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space and '#' carry characters with a meaning in URLs into the paths these tests load.
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char name[] = "/tmp/orv schema#cache-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::trunc) << content;
    return path;
  }
  static std::size_t ErrorCount(const std::shared_ptr<const Schema>& schema,
                                const std::string& doc) {
    auto r = schema->Validate(*NewStringLoader(doc));
    // A validation that could not run counts as 999, so it cannot pass for an expected 0, 1 or 2.
    return r ? r->Errors().size() : 999;
  }
  std::string dir_;
};

TEST_F(SchemaCacheTest, ReusesUnchangedFileAndSeesEdits) {
  std::string path = Write("user.json", R"({"required":["a"]})");
  auto first = CompiledSchemaFile(path);
  ASSERT_TRUE(first) << first.error().message;
  auto second = CompiledSchemaFile(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(ErrorCount(*second, "{}"), 1u);

  Write("user.json", R"({"required":["a","b"]})");
  auto edited = CompiledSchemaFile(path);
  ASSERT_TRUE(edited);
  EXPECT_NE(edited->get(), first->get());
  EXPECT_EQ(ErrorCount(*edited, "{}"), 2u);
}

TEST_F(SchemaCacheTest, SeesEditsOfReferencedFiles) {
  Write("defs.json", R"({"definitions":{"n":{"maximum":5}}})");
  std::string path = Write("main.json", R"({"$ref":"defs.json#/definitions/n"})");
  auto first = CompiledSchemaFile(path);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(ErrorCount(*first, "7"), 1u);
  EXPECT_EQ(CompiledSchemaFile(path)->get(), first->get());

  // main.json stays untouched, so only a check of the referenced file can reveal this edit. The
  // value 7 breaks the limit 5 but fits the limit 10.
  Write("defs.json", R"({"definitions":{"n":{"maximum":10}}})");
  auto edited = CompiledSchemaFile(path);
  ASSERT_TRUE(edited);
  EXPECT_EQ(ErrorCount(*edited, "7"), 0u);
}

TEST_F(SchemaCacheTest, ErrorsOfMissingAndBrokenFiles) {
  auto missing = CompiledSchemaFile(dir_ + "/none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + dir_ + "/none.json: no such file or directory");
  std::string broken = Write("broken.json", R"({"type":"strnig"})");
  auto refused = CompiledSchemaFile(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "strnig is not a valid type -- ");
}

TEST(FileReferences, EscapesWhatAUrlWouldRead) {
  EXPECT_EQ(FileReference("/opt/dash/schemas/user.json"), "file:///opt/dash/schemas/user.json");
  EXPECT_EQ(FileReference("/a b/#1/%x?.json"), "file:///a%20b/%231/%25x%3F.json");
  auto ref = JsonReference::Parse(FileReference("/a b/#1/%x?.json"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->GetUrl().path, "/a b/#1/%x?.json");
}

}  // namespace
}  // namespace orv::jsonschema
