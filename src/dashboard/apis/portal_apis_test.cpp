/*
 * Checks the portal templates at three levels: the shipped files decode into usable definitions,
 * the decoder reports bad input as an error, and the generator stores the finished definitions
 * with the right targets and paths. The generator tests read their results back through the
 * organisation's API list, sorted so that an index always means the same template.
 */
#include "dashboard/apis/portal_apis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dashboard/apis/api_lists.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::apis {
namespace {

namespace fs = std::filesystem;

TEST(PortalApis, TheShippedTemplatesAreDefinitions) {
  const fs::path data = fs::path(ORV_HOME_DIR) / "install" / "data";
  for (const auto& tmpl : kPortalTemplates) {
    auto def = DecodeFile((data / tmpl.file).string());
    ASSERT_TRUE(def) << tmpl.file << ": " << def.error().message;
    EXPECT_FALSE(def->Name.empty()) << tmpl.file;
    EXPECT_FALSE(def->Proxy.ListenPath.empty()) << tmpl.file;
    EXPECT_TRUE(def->Active) << tmpl.file;
  }
}

TEST(PortalApis, DecodeFileGivesTheReadOrDecodeError) {
  test_support::TempDir dir;
  const fs::path base(dir.path());
  // Three kinds of input: JSON that breaks off, valid JSON with a number where the name must be a
  // string, and a small definition that decodes.
  std::ofstream(base / "not_json.json") << "{\"name\": ";
  std::ofstream(base / "wrong_type.json") << R"({"name": 5})";
  std::ofstream(base / "good.json") << R"({"name": "Portal", "proxy": {"listen_path": "/p/"}})";

  auto missing = DecodeFile((base / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent.json"), std::string::npos);
  EXPECT_FALSE(DecodeFile((base / "not_json.json").string()));
  EXPECT_FALSE(DecodeFile((base / "wrong_type.json").string()));
  // A directory is no definition either; whether opening, reading or decoding it fails, the result
  // must be an error.
  EXPECT_FALSE(DecodeFile(base.string()));
  auto good = DecodeFile((base / "good.json").string());
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->Name, "Portal");
  EXPECT_EQ(good->Proxy.ListenPath, "/p/");
}

// Points the home directory at the shipped templates and fixes the port, so that the expected
// target URLs can be written out in full.
class PortalGeneration : public users::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Configure([](config::Config& c) {
      c.HomeDir = ORV_HOME_DIR;
      c.ListenPort = 3000;
    });
  }
  // The organisation's definitions, highest sort_by first.
  static std::vector<ApiDefinition> Stored(const std::string& org) {
    ApiDefinitions apis;
    EXPECT_TRUE(apis.GetOrgApis(nullptr, org, "", ""));
    // Puts the definitions in the template table's order whatever order the store returns: 1000
    // for the assets, 950 for the API, 900 for the portal, which is therefore index 2.
    std::ranges::sort(apis.Apis, std::greater{}, &ApiDefinition::SortBy);
    return apis.Apis;
  }
};

TEST_F(PortalGeneration, ThreeSitesProxiedToThisServer) {
  ASSERT_TRUE(GeneratePortalAsAPIs("", "org1"));
  auto apis = Stored("org1");
  ASSERT_EQ(apis.size(), 3u);
  // Only the portal's target carries the organisation and "/portal/"; the other two stop at the
  // server's root.
  const std::pair<int, std::string> expected[] = {{1000, "http://localhost:3000/"},
                                                  {950, "http://localhost:3000/"},
                                                  {900, "http://localhost:3000/org1/portal/"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& api = apis[i];
    EXPECT_EQ(api.SortBy, expected[i].first);
    EXPECT_TRUE(api.IsSite);
    EXPECT_EQ(api.APIDefinition.Proxy.TargetURL, expected[i].second);
    EXPECT_EQ(api.APIDefinition.Domain, "");
    EXPECT_EQ(api.APIDefinition.APIID.size(), 32u);
  }
  EXPECT_EQ(apis[2].APIDefinition.Proxy.ListenPath, "/portal/");  // the template's
  // Each definition needs an id of its own, as the three are stored side by side in one
  // organisation.
  EXPECT_NE(apis[0].APIDefinition.APIID, apis[1].APIDefinition.APIID);
}

// With "/" the template's "/portal/" stays; with "/docs" the slash is added and the portal listens
// on "/docs/". Each case has its own organisation, so the count of three is not disturbed by the
// definitions of the case before.
TEST_F(PortalGeneration, ThePortalListensUnderTheRootPathUnlessItIsTheTop) {
  for (const auto& [root, org, listen] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"/", "org-a", "/portal/"}, {"/docs", "org-b", "/docs/"}}) {
    Configure([&](config::Config& c) { c.HostConfig.PortalRootPath = root; });
    ASSERT_TRUE(GeneratePortalAsAPIs("dev.test", org));
    auto apis = Stored(org);
    ASSERT_EQ(apis.size(), 3u);
    EXPECT_EQ(apis[2].APIDefinition.Proxy.ListenPath, listen) << root;
    EXPECT_EQ(apis[2].APIDefinition.Domain, "dev.test");
    EXPECT_EQ(apis[2].APIDefinition.OrgID, org);
  }
}

TEST_F(PortalGeneration, AMissingTemplateStoresNothing) {
  test_support::TempDir home;
  const fs::path data = fs::path(home.path()) / "install" / "data";
  fs::create_directories(data);
  // Copies the first two templates of the table and leaves out the last, so the failure comes
  // after two successful decodes. Storing each template as soon as it was read would leave two
  // definitions behind.
  for (const char* file : {"portal_assets.json", "portal_api.json"}) {
    fs::copy_file(fs::path(ORV_HOME_DIR) / "install" / "data" / file, data / file);
  }
  Configure([&](config::Config& c) { c.HomeDir = home.path(); });
  auto st = GeneratePortalAsAPIs("", "org1");
  ASSERT_FALSE(st);
  // The open error contains the path, which names the template that was missing.
  EXPECT_NE(st.error().message.find("portal.json"), std::string::npos);
  EXPECT_TRUE(Stored("org1").empty());
}

}  // namespace
}  // namespace orv::dashboard::apis
