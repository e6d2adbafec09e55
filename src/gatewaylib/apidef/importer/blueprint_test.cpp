/*
 * Checks how API Blueprint trees are loaded, turned into versions and wrapped in new definitions.
 * Small string builders nest into one another, responses inside an action, actions inside a
 * resource, resources inside a tree, and the resulting JSON goes through LoadFrom before a
 * conversion is called. Decoding and conversion are thus tested together, by way of the white
 * list, its method entries, logged warnings and error texts.
 */
#include "gatewaylib/apidef/importer/blueprint.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

// EXPECT is used because a fatal gtest assertion can only stand in a function returning void;
// after a failed load the test goes on with whatever was decoded.
BluePrintAST LoadBlueprint(const std::string& text) {
  BluePrintAST doc;
  std::istringstream in(text);
  EXPECT_TRUE(doc.LoadFrom(in)) << text;
  return doc;
}

// The body is derived from the name, so "201" gives "b-201" and a test can tell which response was
// picked. The headers are pasted in as raw JSON.
std::string Response(const char* name, const char* headers = "[]") {
  return std::string(R"({"name": ")") + name + R"(", "headers": )" + headers + R"(, "body": "b-)" +
         name + R"("})";
}

std::string Action(const char* method, const std::string& examples) {
  return std::string(R"({"method": ")") + method + R"(", "examples": )" + examples + "}";
}

// Adds the array brackets around the actions itself, so callers join several with commas and pass
// an empty text for none; Action, by contrast, takes its examples as a complete array.
std::string Resource(const char* path, const std::string& actions) {
  return std::string(R"({"uriTemplate": ")") + path + R"(", "actions": [)" + actions + "]}";
}

std::string Tree(const std::string& groups, const char* name = "Shop") {
  return std::string(R"({"_version": "4.0", "name": ")") + name + R"(", "resourceGroups": )" +
         groups + "}";
}

TEST(Blueprint, ResourcesBecomeWhiteListEntries) {
  // The POST action documents 202 and then 500; the first response makes the entry, hence the 202
  // expected below.
  const std::string two_resources =
      Tree("[{\"resources\": [" +
           Resource("/a", Action("GET", "[{\"responses\": [" + Response("201") + "]}]")) + "," +
           Resource("/b", Action("POST", "[{\"responses\": [" +
                                             Response("202", R"([{"name": "X-A", "value": "1"},
                                                          {"name": "X-B", "value": "2"}])") +
                                             "," + Response("500") + "]}]")) +
           "]}]");
  for (bool mock : {true, false}) {
    auto version = LoadBlueprint(two_resources).ConvertIntoApiVersion(mock);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Name, "Shop");
    EXPECT_TRUE(version->UseExtendedPaths);
    const auto& list = version->ExtendedPaths.WhiteList;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Path, "/a");
    EXPECT_FALSE(list[0].IgnoreCase);
    const auto& get = list[0].MethodActions.at("GET");
    EXPECT_EQ(get.Code, 201);
    // The mode changes the action alone: code, body and headers are carried over even when the
    // call passes to the upstream.
    EXPECT_EQ(get.Action, mock ? "reply" : "no_action");
    EXPECT_EQ(get.Data, "b-201");
    // An empty header list leaves the map null, not set and empty.
    EXPECT_TRUE(get.Headers.IsNull());
    const auto& post = list[1].MethodActions.at("POST");
    EXPECT_EQ(post.Code, 202);
    EXPECT_EQ(post.Headers, (record::NullableMap<std::string>{{"X-A", "1"}, {"X-B", "2"}}));
  }
}

TEST(Blueprint, ActionsAndCodes) {
  // The second example does have a 200 response, but the first example decides, so no method entry
  // is expected.
  const std::string first_without_responses =
      "[{\"responses\": []}, {\"responses\": [" + Response("200") + "]}]";
  // 4294967296 is 2^32, one more than 32 bits can hold, so it is treated like the text "OK": code
  // 200 and one warning. "+204" is read as 204 without a warning, and of two GET actions the later
  // overwrites the earlier.
  struct Case {
    const char* name;
    std::string actions;
    std::map<std::string, int> codes;  // method to code
    int warnings;
  } cases[] = {
      {"no examples", Action("GET", "[]"), {}, 0},
      {"first example without responses", Action("GET", first_without_responses), {}, 0},
      {"name not a number",
       Action("GET", "[{\"responses\": [" + Response("OK") + "]}]"),
       {{"GET", 200}},
       1},
      {"out of 32 bits",
       Action("GET", "[{\"responses\": [" + Response("4294967296") + "]}]"),
       {{"GET", 200}},
       1},
      {"signed", Action("GET", "[{\"responses\": [" + Response("+204") + "]}]"), {{"GET", 204}}, 0},
      {"later GET wins",
       Action("GET", "[{\"responses\": [" + Response("201") + "]}]") + "," +
           Action("GET", "[{\"responses\": [" + Response("202") + "]}]"),
       {{"GET", 202}},
       0},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one case's warnings out of the next count.
    test_support::LogCapture log;
    auto version = LoadBlueprint(Tree("[{\"resources\": [" + Resource("/r", c.actions) + "]}]"))
                       .ConvertIntoApiVersion(false);
    ASSERT_TRUE(version) << c.name;
    ASSERT_EQ(version->ExtendedPaths.WhiteList.size(), 1u) << c.name;
    const auto& actions = version->ExtendedPaths.WhiteList[0].MethodActions;
    // Even without a usable response the resource keeps its white-list entry, with a method map
    // that is set but empty.
    EXPECT_FALSE(actions.IsNull()) << c.name;
    std::map<std::string, int> codes;
    for (const auto& [method, meta] : actions) codes[method] = meta.Code;
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(log.Count("Could not generate response code from Name field, using 200"), c.warnings)
        << c.name;
  }
}

TEST(Blueprint, Errors) {
  const std::string resource = Resource("/a", "");
  // An empty group list and an absent one give the same error. One group without resources fails
  // the whole conversion, even after a valid group.
  struct Case {
    std::string tree;
    const char* error;
  } cases[] = {
      {Tree("[]"), kBlueprintNoResourceGroups},
      {R"({"name": "x"})", kBlueprintNoResourceGroups},
      {Tree("[{\"resources\": [" + resource + "]}, {\"resources\": []}]"),
       "no resources defined in the resource group"},
  };
  for (const auto& c : cases) {
    auto version = LoadBlueprint(c.tree).ConvertIntoApiVersion(true);
    ASSERT_FALSE(version) << c.tree;
    EXPECT_EQ(version.error().message, c.error);
    EXPECT_FALSE(LoadBlueprint(c.tree).ToAPIDefinition("o", "u", true));
  }
  // Two groups of one resource each are two entries.
  auto two = LoadBlueprint(
      Tree("[{\"resources\": [" + resource + "]}, {\"resources\": [" + resource + "]}]"));
  // Both groups hold the path "/a", and entries are not merged by path. The second conversion of
  // the same document gives two entries again, so results do not pile up in it.
  ASSERT_TRUE(two.ConvertIntoApiVersion(false));
  EXPECT_EQ(two.ConvertIntoApiVersion(false)->ExtendedPaths.WhiteList.size(), 2u);
}

TEST(Blueprint, NewDefinitionHonoursMocksAndTrimsTheKey) {
  auto doc = LoadBlueprint(Tree(
      "[{\"resources\": [" +
          Resource("/a", Action("GET", "[{\"responses\": [" + Response("200") + "]}]")) + "]}]",
      "Shop "));
  auto def = doc.ToAPIDefinition("org", "http://up", true);
  ASSERT_TRUE(def);
  // The trailing blank is cut from the key in the versions map alone; the definition and the
  // version keep it in their names.
  EXPECT_EQ(def->Name, "Shop ");
  EXPECT_EQ(def->Proxy.ListenPath, "/" + def->APIID + "/");
  const auto& version = def->VersionData.Versions.at("Shop");
  EXPECT_EQ(version.Name, "Shop ");
  EXPECT_EQ(version.ExtendedPaths.WhiteList[0].MethodActions.at("GET").Action, "reply");
}

}  // namespace
}  // namespace orv::gatewaylib::apidef::importer
