#include "dashboard/portal/templates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emaildriver/templates.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::dashboard::portal {
namespace {

namespace fs = std::filesystem;

class PortalTemplateSetup : public ::testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& text) {
    const fs::path path = fs::path(home_.path()) / "portal" / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void WriteMails() {
    Write("email_templates/main.html",
          R"({{define "main"}}<style>{{safeCSS .Styles}}</style>{{end}})");
    Write("email_templates/hello.txt", R"({{define "hello"}}Hello {{.Name}}{{end}})");
  }
  test_support::TempDir home_;
};

TEST_F(PortalTemplateSetup, PagesAreParsedWithThePortalFunctions) {
  WriteMails();
  Write("templates/page.html", R"({{define "portalPage"}}<div>{{markDown .Text}}</div>{{end}})");
  ASSERT_TRUE(SetupPortalTemplates(home_.path()));
  auto html = PortalTemplates()->Execute("portalPage", {{"Text", "**bold**"}});
  ASSERT_TRUE(html) << html.error().message;
  EXPECT_NE(html->find("<strong>bold</strong>"), std::string::npos) << *html;
}

TEST_F(PortalTemplateSetup, MissingOrBrokenFilesStopTheSetUp) {
  WriteMails();
  // No page template at all.
  auto none = SetupPortalTemplates(home_.path());
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("portal page templates"), std::string::npos);

  Write("templates/broken.html", R"({{define "x"}}{{if}}{{end}})");
  auto broken = SetupPortalTemplates(home_.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("broken.html"), std::string::npos)
      << broken.error().message;

  // Pages fine, but no text mails.
  fs::remove(fs::path(home_.path()) / "portal/templates/broken.html");
  Write("templates/ok.html", R"({{define "ok"}}ok{{end}})");
  fs::remove(fs::path(home_.path()) / "portal/email_templates/hello.txt");
  EXPECT_FALSE(SetupPortalTemplates(home_.path()));
}

}  // namespace
}  // namespace orv::dashboard::portal
