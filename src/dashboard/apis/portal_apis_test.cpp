#include "dashboard/apis/portal_apis.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/redis_server.hpp"

namespace orv::dashboard::apis {
namespace {

namespace fs = std::filesystem;

TEST(PortalApis, TheShippedTemplatesAreDefinitions) {
  const fs::path data = fs::path(ORV_SOURCE_DIR) / "install" / "data";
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
  std::ofstream(base / "not_json.json") << "{\"name\": ";
  std::ofstream(base / "wrong_type.json") << R"({"name": 5})";
  std::ofstream(base / "good.json") << R"({"name": "Portal", "proxy": {"listen_path": "/p/"}})";

  auto missing = DecodeFile((base / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent.json"), std::string::npos);
  EXPECT_FALSE(DecodeFile((base / "not_json.json").string()));
  EXPECT_FALSE(DecodeFile((base / "wrong_type.json").string()));
  EXPECT_FALSE(DecodeFile(base.string()));
  auto good = DecodeFile((base / "good.json").string());
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->Name, "Portal");
  EXPECT_EQ(good->Proxy.ListenPath, "/p/");
}

}  // namespace
}  // namespace orv::dashboard::apis
