#include "dashboard/blueprint/blueprint_ast.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"

namespace orv::dashboard::blueprint {
namespace {

constexpr const char* kTwoResources = R"({"_version": "4.0", "name": "Shop",
  "resourceGroups": [{"name": "", "resources": [
    {"uriTemplate": "/a", "actions": [{"method": "GET", "examples": [{"responses": [
        {"name": "201", "headers": [{"name": "A", "value": "1"}, {"name": "B", "value": "2"}],
         "body": "a"}]}]}]},
    {"uriTemplate": "/b", "actions": [{"method": "POST", "examples": [{"responses": [
        {"name": "201", "body": "b"}]}]},
       {"method": "PUT", "examples": []}]}]}]})";

TEST(ServerBlueprint, ConvertsResourcesInOrder) {
  BluePrintAST tree;
  ASSERT_TRUE(tree.ReadString(kTwoResources));
  for (bool mock : {true, false}) {
    auto version = tree.ConvertIntoApiVersion(mock);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Name, "Shop");
    EXPECT_TRUE(version->UseExtendedPaths);
    const auto& list = version->ExtendedPaths.WhiteList;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Path, "/a");
    EXPECT_EQ(list[1].Path, "/b");
    EXPECT_EQ(list[0].MethodActions.at("GET").Code, 201);
    EXPECT_EQ(list[0].MethodActions.at("GET").Headers.size(), 2u);
    EXPECT_EQ(list[1].MethodActions.at("POST").Action, mock ? "reply" : "no_action");
    EXPECT_EQ(list[1].MethodActions.count("PUT"), 0u);
  }
}

TEST(ServerBlueprint, ItsOwnMessages) {
  test_support::LogCapture log;
  BluePrintAST broken;
  auto read = broken.ReadString(R"({"name": 5})");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Could not unmarshal string for Bluprint AST object");
  EXPECT_EQ(log.Count("Marshalling failed: "), 1);

  struct Case {
    const char* tree;
    const char* error;
  } cases[] = {
      {R"({"resourceGroups": []})",
       "There are no resource groups defined in this blueprint, are you sure it is correctly "
       "formatted?"},
      {R"({"resourceGroups": [{"resources": [{"uriTemplate": "/a"}]}, {"resources": []}]})",
       "No resourcs defined in the resource group."},
  };
  for (const auto& c : cases) {
    BluePrintAST tree;
    ASSERT_TRUE(tree.ReadString(c.tree));
    auto version = tree.ConvertIntoApiVersion(false);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message, c.error);
  }

  BluePrintAST word;
  ASSERT_TRUE(word.ReadString(R"({"resourceGroups": [{"resources": [{"uriTemplate": "/a",
      "actions": [{"method": "GET", "examples": [{"responses": [{"name": "Created"}]}]}]}]}]})"));
  auto version = word.ConvertIntoApiVersion(false);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->ExtendedPaths.WhiteList[0].MethodActions.at("GET").Code, 200);
  EXPECT_EQ(log.Count("Could not genrate response code form Name field, using 200"), 1);
}

TEST(ServerBlueprint, InsertsTheVersionUnderItsName) {
  BluePrintAST tree;
  APIDefinition def;
  def.VersionData.NotVersioned = true;
  def.VersionData.Versions["v1"].Name = "old";
  def.VersionData.Versions["v2"].Name = "kept";
  VersionInfo version;
  version.Name = "new";
  ASSERT_TRUE(tree.InsertIntoAPIDefinitionAsVersion(version, def, "v1"));
  EXPECT_FALSE(def.VersionData.NotVersioned);
  EXPECT_EQ(def.VersionData.Versions.at("v1").Name, "new");
  EXPECT_EQ(def.VersionData.Versions.at("v2").Name, "kept");
}

}  // namespace
}  // namespace orv::dashboard::blueprint
