/*
 * Runs the portal's template set-up against files on disk. The fixture builds a small portal
 * directory in a temporary home, where its tests show that pages get the portal's functions and
 * that missing or broken files fail the set-up. The last test loads the templates under
 * ORV_HOME_DIR instead and renders a probe page between their header and footer. The set-up
 * installs into process-wide state, so each test that renders calls it first.
 */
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
  // The parent directories are made first because ofstream does not create them. The temporary
  // stream closes at the end of its statement, so the file is complete before the set-up reads it.
  void Write(const std::string& rel, const std::string& text) {
    const fs::path path = fs::path(home_.path()) / "portal" / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // One HTML and one text mail are the least the set-up accepts, since a pattern without a
  // matching file fails it.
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

  // `{{if}}` lacks its condition, so the pattern now matches a file but parsing it fails, and the
  // message has to name that file.
  Write("templates/broken.html", R"({{define "x"}}{{if}}{{end}})");
  auto broken = SetupPortalTemplates(home_.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("broken.html"), std::string::npos)
      << broken.error().message;

  // Pages fine, but no text mails.
  fs::remove(fs::path(home_.path()) / "portal/templates/broken.html");
  // A valid page takes the place of the broken one; otherwise the set-up would stop at the pages
  // and never get to the missing text mail.
  Write("templates/ok.html", R"({{define "ok"}}ok{{end}})");
  fs::remove(fs::path(home_.path()) / "portal/email_templates/hello.txt");
  EXPECT_FALSE(SetupPortalTemplates(home_.path()));
}

TEST(ShippedPortalFrame, RendersMenusErrorAndASignOutFormThatLoadsNothingFromOutside) {
  ASSERT_TRUE(SetupPortalTemplates(ORV_HOME_DIR));
  // A page of the later portal renders inside the frame.
  auto set = std::make_shared<platform::gotemplate::TemplateSet>(*PortalTemplates());
  // PortalTemplates hands out a const set, so the probe page is parsed into a copy of it.
  ASSERT_TRUE(set->Parse(
      "probe", R"({{template "portalHeader" .}}<p>body</p>{{template "portalFooter" .}})"));

  // The error text holds markup, and the token holds '+', '/' and '=', to show what is escaped as
  // text and what an attribute value keeps.
  const platform::gotemplate::Json signed_in = {
      {"PortalRoot", "/o1/portal/"},
      {"Title", "Keys"},
      {"Token", "tok+en/="},
      {"Error", "<b>refused</b>"},
      {"Menus", {{"Main", {{{"title", "APIs"}, {"url", "/o1/portal/apis/"}}}}}},
      {"UserData", {{"email", "ann@example.com"}}},
      {"PortalConfig", {{"disable_login", false}}}};
  auto page = set->Execute("probe", signed_in);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_NE(page->find(R"(<a href="/o1/portal/apis/">APIs</a>)"), std::string::npos) << *page;
  EXPECT_NE(page->find("&lt;b&gt;refused&lt;/b&gt;"), std::string::npos) << *page;
  EXPECT_NE(page->find(R"(<form method="post" action="/o1/portal/member/logout/">)"), std::string::npos)
      << *page;
  EXPECT_NE(page->find(R"(name="csrf_token" value="tok+en/=")"), std::string::npos) << *page;
  EXPECT_NE(page->find("<p>body</p>"), std::string::npos);
  EXPECT_NE(page->find("</html>"), std::string::npos);
  // The data above holds relative addresses only, so a match here would come from the frame
  // itself.
  for (const char* outside : {"http://", "https://", "<script", "//cdn"}) {
    EXPECT_EQ(page->find(outside), std::string::npos) << outside << " in " << *page;
  }

  // Nobody signed in, no menus, no portal configuration: log-in and sign-up links only.
  auto anonymous = set->Execute("probe", {{"PortalRoot", "/"}});
  // Only PortalRoot is given, so this also shows that absent menus, user data and configuration do
  // not fail the rendering.
  ASSERT_TRUE(anonymous) << anonymous.error().message;
  EXPECT_NE(anonymous->find(R"(href="/login/")"), std::string::npos) << *anonymous;
  EXPECT_EQ(anonymous->find("logout"), std::string::npos) << *anonymous;
  // The closing quote is part of the searched text: an attribute value ending in portal-error
  // counts, but a mere style rule of that name does not.
  EXPECT_EQ(anonymous->find("portal-error\""), std::string::npos);
}

}  // namespace
}  // namespace orv::dashboard::portal
