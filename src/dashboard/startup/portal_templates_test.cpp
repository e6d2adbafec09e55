/*
 * Exercises the loading of the portal's page and mail templates from a home directory, then
 * renders mails with what was loaded. Failing setups are built in temporary directories, and the
 * last test loads the shipped templates. The loaded mail templates are process-wide state in
 * emaildriver, which the render calls read, so a successful setup has to come before them.
 */
#include "dashboard/portal/templates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "emaildriver/templates.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::startup {
namespace {

namespace fs = std::filesystem;

// A home directory with one portal page template, whose portal/email_templates holds the
// given files.
void WriteMailDir(const std::string& home, const std::map<std::string, std::string>& files) {
  // The page template is always written, so that a setup that fails on such a home fails because
  // of its mail templates.
  fs::create_directories(fs::path(home) / "portal" / "templates");
  std::ofstream(fs::path(home) / "portal" / "templates" / "page.html") << "<p>{{.Title}}</p>";
  fs::create_directories(fs::path(home) / "portal" / "email_templates");
  for (const auto& [name, text] : files) {
    std::ofstream(fs::path(home) / "portal" / "email_templates" / name) << text;
  }
}

// Each case breaks one step and looks for the part of the message that tells which. With both
// kinds of mail missing, the HTML one is reported. In the last case both files call b64 but the
// error names b.txt, so the function is known to HTML mails and not to text mails.
TEST(SetupPortalTemplates, FailsOnAMissingOrBrokenMailDirectory) {
  struct Case {
    std::string name;
    // When false, the home stays empty and the page templates are the first to fail. When true
    // with no files, the mail directory exists but is empty.
    bool make_dir;
    std::map<std::string, std::string> files;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"no_directory", false, {}, "portal page templates: template: pattern matches no files"},
      {"no_mail_directory", true, {}, "HTML e-mail templates: template: pattern matches no files"},
      {"no_text_mails", true, {{"a.html", "{{define \"A\"}}x{{end}}"}}, "text e-mail templates"},
      {"no_html_mails", true, {{"a.txt", "{{define \"A\"}}x{{end}}"}}, "HTML e-mail templates"},
      {"html_does_not_parse",
       true,
       {{"a.html", "{{define \"A\"}}{{.X}"}, {"a.txt", "x"}},
       "a.html"},
      {"text_does_not_parse", true, {{"a.html", "x"}, {"b.txt", "{{if .X}}"}}, "b.txt"},
      {"unknown_function_in_text",
       true,
       {{"a.html", "{{b64 .X}}"}, {"b.txt", "{{b64 .X}}"}},
       "b.txt"},
  };
  for (const auto& c : cases) {
    test_support::TempDir home;
    if (c.make_dir) WriteMailDir(home.path(), c.files);
    // Clears what an earlier test or case may have installed, so that the null check below speaks
    // for this setup alone. It also holds where just the text mails are broken: good HTML
    // templates are not installed on their own.
    emaildriver::SetPortalEmailTemplates(nullptr, nullptr);
    auto st = portal::SetupPortalTemplates(home.path());
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message.find(c.error_part), std::string::npos)
        << c.name << ": " << st.error().message;
    EXPECT_EQ(emaildriver::PortalEmailTemplatesHTML(), nullptr) << c.name;
  }
}

TEST(SetupPortalTemplates, HtmlMailsHaveThePortalFunctionsAndTextMailsEscapeAsHtml) {
  test_support::TempDir home;
  // The two templates reach the same value by different paths: the HTML body finds the data under
  // .Data, the text body at the top level.
  WriteMailDir(home.path(), {{"x.html", "{{define \"X\"}}<div>{{markDown .Data.Md}}</div>{{end}}"},
                             {"x.txt", "{{define \"X\"}}{{.Md}}{{end}}"}});
  ASSERT_TRUE(portal::SetupPortalTemplates(home.path()));
  nlohmann::json data = {{"Md", "*a* & b"}};
  auto html = emaildriver::RenderHtmlBody("X", data, "");
  ASSERT_TRUE(html) << html.error().message;
  // Markdown turns *a* into an em element inside a paragraph, and the ampersand is escaped once.
  EXPECT_EQ(*html, "<div><p><em>a</em> &amp; b</p>\n</div>");
  auto txt = emaildriver::RenderTextBody("X", data);
  ASSERT_TRUE(txt) << txt.error().message;
  // The asterisks stay, as no Markdown is applied, but the ampersand is escaped here too.
  EXPECT_EQ(*txt, "*a* &amp; b");
}

TEST(SetupPortalTemplates, ShippedPasswordResetMailCarriesTheLink) {
  // The fixture's home_dir is the shipped home/, where the shipped templates are.
  const auto source_dir = test_support::DashboardConfig(0, "unused").HomeDir;
  ASSERT_TRUE(portal::SetupPortalTemplates(source_dir));
  const std::string link = "https://dash.example.org/password_reset?reset_token=abc123";
  nlohmann::json data = {{"Event", "password_reset_event"}, {"Data", {{"ResetUrl", link}}}};

  auto html = emaildriver::RenderHtmlBody("PasswordResetNotification", data, "h1 { color: red; }");
  ASSERT_TRUE(html) << html.error().message;
  // The link has to be both the target and the visible text of the anchor.
  EXPECT_NE(html->find("<a href=\"" + link + "\">" + link + "</a>"), std::string::npos) << *html;
  EXPECT_NE(html->find("h1 { color: red; }"), std::string::npos) << *html;
  EXPECT_NE(html->find("</html>"), std::string::npos) << *html;

  auto txt = emaildriver::RenderTextBody("PasswordResetNotification", data);
  ASSERT_TRUE(txt) << txt.error().message;
  // In the text mail the link stands on a line of its own, and no '<' may appear anywhere, so no
  // markup has slipped in.
  EXPECT_NE(txt->find("\n" + link + "\n"), std::string::npos) << *txt;
  EXPECT_EQ(txt->find('<'), std::string::npos) << *txt;
}

}  // namespace
}  // namespace orv::dashboard::startup
