/*
 * Checks which Swagger methods become tracked endpoints, which documents are refused, and what a
 * new definition contains. Most tests load JSON text through LoadFrom and then convert it, so they
 * depend on the decoding rules too. The last one works on a bare importer, since inserting a
 * version reads nothing from the document.
 */
#include "gatewaylib/apidef/importer/swagger.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

using Endpoints = std::set<std::pair<std::string, std::string>>;

// Collects into a set, so comparisons do not depend on the order in which endpoints were added.
Endpoints Tracked(const VersionInfo& v) {
  Endpoints out;
  for (const auto& e : v.ExtendedPaths.TrackEndpoints) out.emplace(e.Path, e.Method);
  return out;
}

// A load failure is reported with the text but does not stop the test, because the helper returns
// a value.
SwaggerAST LoadSwagger(const std::string& text) {
  SwaggerAST doc;
  std::istringstream in(text);
  EXPECT_TRUE(doc.LoadFrom(in)) << text;
  return doc;
}

// An empty method object adds nothing, while a description, an operationId or one response each
// suffices alone. Unknown members of a path item, such as "parameters" and "$ref", are passed over
// without failing the load.
TEST(Swagger, TrackedEndpointsFromDocumentedMethods) {
  struct Case {
    const char* name;
    const char* paths;
    Endpoints want;
  } cases[] = {
      {"empty method object adds nothing", R"({"/a": {"get": {}}})", {}},
      {"description", R"({"/a": {"get": {"description": "d"}}})", {{"/a", "GET"}}},
      {"operationId", R"({"/a": {"get": {"operationId": "x"}}})", {{"/a", "GET"}}},
      {"one response", R"({"/a": {"get": {"responses": {"default": {}}}}})", {{"/a", "GET"}}},
      {"placeholders kept, parameters ignored",
       R"({"/pets/{petId}": {"parameters": [{"in": "path"}], "$ref": "#/x",
           "delete": {"description": "d"}}})",
       {{"/pets/{petId}", "DELETE"}}},
      {"seven methods",
       R"({"/all": {"get": {"operationId": "1"}, "put": {"operationId": "2"},
           "post": {"operationId": "3"}, "patch": {"operationId": "4"},
           "options": {"operationId": "5"}, "delete": {"operationId": "6"},
           "head": {"operationId": "7"}}})",
       {{"/all", "GET"},
        {"/all", "PUT"},
        {"/all", "POST"},
        {"/all", "PATCH"},
        {"/all", "OPTIONS"},
        {"/all", "DELETE"},
        {"/all", "HEAD"}}},
  };
  for (const auto& c : cases) {
    auto doc = LoadSwagger(std::string(R"({"info": {"version": "1"}, "paths": )") + c.paths + "}");
    auto version = doc.ConvertIntoApiVersion(false);
    ASSERT_TRUE(version) << c.name;
    EXPECT_EQ(Tracked(*version), c.want) << c.name;
    EXPECT_TRUE(version->UseExtendedPaths);
    // Holds for the case without endpoints too: the list is set but empty.
    EXPECT_FALSE(version->ExtendedPaths.TrackEndpoints.IsNull()) << c.name;
  }
}

TEST(Swagger, Errors) {
  // An empty "paths" and a missing one must give the same error.
  for (const char* text : {R"({"paths": {}})", R"({"info": {"title": "t"}})"}) {
    auto version = LoadSwagger(text).ConvertIntoApiVersion(false);
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error().message, kSwaggerNoPaths);
  }
  // The paths are valid here, so the mock flag is the only cause of the failure.
  auto mock = LoadSwagger(R"({"paths": {"/a": {"get": {"description": "d"}}}})")
                  .ConvertIntoApiVersion(true);
  ASSERT_FALSE(mock);
  EXPECT_EQ(mock.error().message, kSwaggerMocksNotSupported);

  // A number where text is expected fails the load itself, before any conversion.
  SwaggerAST wrong_type;
  std::istringstream in(R"({"paths": {"/a": {"get": {"description": 5}}}})");
  EXPECT_FALSE(wrong_type.LoadFrom(in));
}

TEST(Swagger, LoadFromReadsTheFirstValueOnly) {
  // The text after the closing brace is not valid JSON, yet the load succeeds because reading
  // stops after the first value.
  auto doc = LoadSwagger(R"({"basePath": "/b", "Info": {"TITLE": "T"}} trailing text {)");
  EXPECT_EQ(doc.BasePath, "/b");
  EXPECT_EQ(doc.Info.Title, "T");  // member names without regard to case
  SwaggerAST broken;
  // Cut off in the middle of the first value, which is an error, unlike extra text after a
  // complete one.
  std::istringstream in("{\"basePath\": ");
  EXPECT_FALSE(broken.LoadFrom(in));
}

TEST(Swagger, NewDefinitionTrimsTheVersionKeyOnly) {
  auto doc = LoadSwagger(R"({"info": {"title": "Pets", "version": " 1.0 "},
                      "paths": {"/a": {"get": {"description": "d"}}}})");
  // Must exist before the call whose warning it is to count.
  test_support::LogCapture log;
  auto def = doc.ToAPIDefinition("org1", "http://up", true);  // a mock is only a warning
  ASSERT_TRUE(def);
  EXPECT_EQ(log.Count("Mocks not supported for Swagger definitions, ignoring option"), 1);
  EXPECT_EQ(def->Name, "Pets");
  EXPECT_EQ(def->OrgID, "org1");
  // A UUID in text form has 36 characters, 32 digits and 4 hyphens, the first hyphen at index 8.
  ASSERT_EQ(def->APIID.size(), 36u);
  EXPECT_EQ(def->APIID[8], '-');
  EXPECT_EQ(def->Proxy.ListenPath, "/" + def->APIID + "/");
  EXPECT_TRUE(def->Proxy.StripListenPath);
  EXPECT_EQ(def->Proxy.TargetURL, "http://up");
  EXPECT_TRUE(def->UseKeylessAccess);
  EXPECT_TRUE(def->Active);
  EXPECT_EQ(def->VersionDefinition.Location, "header");
  EXPECT_EQ(def->VersionDefinition.Key, "version");
  EXPECT_FALSE(def->VersionData.NotVersioned);
  // No default is set, although the definition holds just one version.
  EXPECT_EQ(def->VersionData.DefaultVersion, "");
  ASSERT_EQ(def->VersionData.Versions.size(), 1u);
  // The key is trimmed to "1.0" while the version keeps its name " 1.0 " as written.
  EXPECT_EQ(def->VersionData.Versions.at("1.0").Name, " 1.0 ");

  // A document without paths fails here as well: the conversion's error is handed on and no
  // definition is returned.
  EXPECT_FALSE(LoadSwagger(R"({"info": {"title": "x"}})").ToAPIDefinition("o", "u", false));
}

TEST(Swagger, InsertingAVersionReplacesOnlyItsName) {
  SwaggerAST doc;
  APIDefinition def;  // no versions map yet
  // Starts from the opposite value so that the check below proves the insert cleared the flag.
  def.VersionData.NotVersioned = true;
  VersionInfo a;
  a.Name = "first";
  ASSERT_TRUE(doc.InsertIntoAPIDefinitionAsVersion(a, def, "v1"));
  VersionInfo b;
  b.Name = "second";
  ASSERT_TRUE(doc.InsertIntoAPIDefinitionAsVersion(b, def, "v2"));
  VersionInfo c;
  c.Name = "third";
  // Reuses the key "v1": the count stays at two, "first" is replaced by "third", and "v2" is
  // untouched.
  ASSERT_TRUE(doc.InsertIntoAPIDefinitionAsVersion(c, def, "v1"));
  EXPECT_FALSE(def.VersionData.NotVersioned);
  ASSERT_EQ(def.VersionData.Versions.size(), 2u);
  EXPECT_EQ(def.VersionData.Versions.at("v1").Name, "third");
  EXPECT_EQ(def.VersionData.Versions.at("v2").Name, "second");
}

}  // namespace
}  // namespace orv::gatewaylib::apidef::importer
