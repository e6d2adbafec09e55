/*
 * Renders the real page templates with hand-made data and looks for pieces of text that must or
 * must not appear. One embedded set is loaded on first use and shared, while the loading tests
 * build sets of their own. The data travels the same way as in the handlers: a record is filled,
 * turned into JSON and given to the render step. The page tests thereby fix which field selects
 * which form, message or menu entry.
 */
#include "dashboard/pages/page_templates.hpp"
#include "tests/support/dashboard/page_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dashboard/assets/assets.hpp"

namespace orv::dashboard::pages {

using record::Json;

namespace {

namespace gt = platform::gotemplate;
namespace http = platform::http;

// The static is initialised on the first call only. If loading fails, the failure is reported and
// an empty set is returned, so later tests fail on rendering and the missing value is not read.
const gt::TemplateSet& Pages() {
  static const gt::TemplateSet set = [] {
    auto loaded = LoadPageTemplates(false, "");
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? std::move(*loaded) : gt::TemplateSet(gt::Mode::kHtml);
  }();
  return set;
}

// Expects status 200, so tests of failing pages call HtmlRender themselves.
std::string Render(std::string_view name, const Json& data) {
  http::Response response;
  HtmlRender(response, Pages(), name, data);
  EXPECT_EQ(response.Status(), 200) << response.Body();
  return std::string(response.Body());
}

bool Has(std::string_view page, std::string_view text) {
  return page.find(text) != std::string::npos;
}

TEST(PageTemplates, TheSixTemplatesLoadUnderTheirNames) {
  std::vector<std::string> names;
  for (const auto& def : TemplateDefinitions()) {
    names.emplace_back(def.Name);
    EXPECT_TRUE(Pages().Has(def.Name)) << def.Name;
  }
  // The comparison also fixes the order, which follows the definitions table; a template added
  // there has to be added here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"_index.html", "_login.html", "_bootstrap.html", "_nav.html",
                                      "_maintenance.html", "_password_reset.html"}));
}

TEST(PageTemplates, DeveloperModeReadsTheSourceTreeAndFailsOnAMissingOrBrokenFile) {
  // The process id keeps test processes that run at the same time out of each other's directories.
  auto home = std::filesystem::temp_directory_path() / ("orv-pages-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "webclient/app");
  for (const auto& def : TemplateDefinitions()) {
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // the load reads it.
    std::ofstream(home / def.DevPath) << "dev " << def.Name << " {{.Version}}";
  }
  auto loaded = LoadPageTemplates(true, home.string());
  ASSERT_TRUE(loaded) << loaded.error().message;
  indexData data;
  data.Version = "v9";
  // The text proves two things: the file is found under its last path element, and Version is
  // filled from the data. A failed execution becomes an empty string and so a mismatch.
  EXPECT_EQ(loaded->Execute("_login.html", record::ToJsonValue(data)).value_or(""),
            "dev _login.html v9");

  // Overwrites one good file with an "if" that has no "end", which is a parse error. Removing the
  // file next tests the other failure, and in both cases one bad file out of six must fail the
  // whole load.
  std::ofstream(home / "webclient/app/_nav.html") << "{{if .Fail}}";
  EXPECT_FALSE(LoadPageTemplates(true, home.string()));
  std::filesystem::remove(home / "webclient/app/_nav.html");
  EXPECT_FALSE(LoadPageTemplates(true, home.string()));
  std::filesystem::remove_all(home);
}

TEST(PageTemplates, RenderSetsPageHeadersAndAnswers500OnATemplateFailure) {
  http::Response ok;
  // This page needs no data, so a null value is enough to render it.
  HtmlRender(ok, Pages(), "_maintenance.html", Json());
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.SentHeaders().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(ok.SentHeaders().Get("Content-Language"), "en-GB, en-US, ch, ko, fr");
  EXPECT_TRUE(Has(ok.Body(), "We're tinkering with the servers, we'll be right back!"));

  gt::TemplateSet broken(gt::Mode::kHtml);
  // The template parses well and fails only when run, because index 3 is outside a list of one
  // element. The paragraph's opening comes before the failing action, yet the answer must be a
  // plain-text 500.
  ASSERT_TRUE(broken.Parse("page", "<p>{{index .List 3}}</p>"));
  http::Response failed;
  HtmlRender(failed, broken, "page", Json{{"List", Json::array({1})}});
  EXPECT_EQ(failed.Status(), 500);
  // The message names the template and the line where it failed.
  EXPECT_TRUE(Has(failed.Body(), "template: page:1:")) << failed.Body();
  EXPECT_EQ(failed.SentHeaders().Get("Content-Type"), "text/plain; charset=utf-8");

  http::Response unknown;
  // A name that is not in the set is also answered with 500.
  HtmlRender(unknown, Pages(), "_nothing.html", Json::object());
  EXPECT_EQ(unknown.Status(), 500);
}

TEST(LoginPage, ShowsOneOfItsThreeForms) {
  indexData plain;
  // The angle brackets show that the token is escaped inside the attribute.
  plain.Meta["Token"] = "tok<1>";
  std::string page = Render("_login.html", record::ToJsonValue(plain));
  EXPECT_TRUE(Has(page, "Please Sign In"));
  EXPECT_TRUE(Has(page, R"(name="csrf_token" value="tok&lt;1&gt;")"));
  EXPECT_FALSE(Has(page, "Forgot password?"));
  EXPECT_FALSE(Has(page, "Credentials are incorrect"));

  // The three flags are independent: with all of them set, each message appears. The recovery link
  // depends on its own Meta entry, which the first render left out.
  plain.Fail = plain.PWExpired = plain.PasswordSuccess = true;
  plain.Meta["EnablePasswordRecovery"] = true;
  page = Render("_login.html", record::ToJsonValue(plain));
  for (const char* text :
       {"Credentials are incorrect, please try again",
        "Password Expired. Please reset or contact administrator.",
        "Your password has been changed. Please login.", R"(<a href="/password_reset">)"}) {
    EXPECT_TRUE(Has(page, text)) << text;
  }

  indexData both;
  both.MultiOrg = true;
  both.OrgNames = {"Sales", "R&D"};
  both.OrgIds = {"5f0000000000000000000001", "5f0000000000000000000002"};
  // Asks for the choice and the switch at once. The organisation choice wins, so the switch text
  // must be absent until MultiOrg is turned off below.
  both.Meta = {
      {"Token", "t"}, {"Username", "a@b.c"}, {"SwitchOrgBool", true}, {"OrgName", "Switched"}};
  page = Render("_login.html", record::ToJsonValue(both));
  EXPECT_TRUE(Has(page, "Continue"));
  EXPECT_FALSE(Has(page, "You are logging into"));
  EXPECT_FALSE(Has(page, "Please Sign In"));
  // The first organisation is marked active, and the ampersand in the second name must come out
  // escaped.
  auto first = page.find(R"(active" data-org-id="5f0000000000000000000001">Sales</li>)");
  auto second = page.find(R"(data-org-id="5f0000000000000000000002">R&amp;D</li>)");
  EXPECT_NE(first, std::string::npos) << page;
  EXPECT_NE(second, std::string::npos);
  // The list keeps the order of the data, with names and ids paired by position.
  EXPECT_LT(first, second);

  // With the choice off, the same data now gives the switch form, where the user name is fixed.
  both.MultiOrg = false;
  both.Fail = true;
  page = Render("_login.html", record::ToJsonValue(both));
  EXPECT_TRUE(Has(page, "You are logging into Switched"));
  EXPECT_TRUE(Has(page, R"(value="a@b.c" readonly)"));
  EXPECT_TRUE(Has(page, "Credentials are incorrect, please try again"));
}

TEST(PasswordResetPage, ShowsTheRequestOrTheNewPasswordForm) {
  struct Case {
    const char* name;
    passwordResetData data;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  passwordResetData mismatch;
  // A reset token is what selects the new-password form; the cases without one show the request or
  // the choice form.
  mismatch.ResetToken = "11111111-2222-4333-8444-555555555555";
  mismatch.PasswordFail = true;
  // Copies the mismatch case with PasswordFail still set, so it shows that validation errors
  // replace the "don't match" message.
  passwordResetData policy = mismatch;
  policy.ValidationErrors = {"Password must be at least 8 characters"};
  passwordResetData sent;
  // The request form stays on the page after sending, with the confirmation added to it.
  sent.Sent = true;
  passwordResetData failed;
  failed.Fail = true;
  passwordResetData choice;
  choice.MultiOrg = true;
  choice.OrgNames = {"One"};
  choice.OrgIds = {"5f0000000000000000000001"};
  // The address already given is carried along in the form, so the page must not ask for it again.
  choice.Meta["Email"] = "a@b.c";
  Case cases[] = {
      {"mismatch",
       mismatch,
       {"Your passwords don't match.", "Set your new password",
        R"(name="reset_token" value="11111111-2222-4333-8444-555555555555")"},
       {"Your password is invalid:", "To reset your password", "Send password reset email"}},
      {"policy",
       policy,
       {"Your password is invalid:", "- Password must be at least 8 characters"},
       {"Your passwords don't match."}},
      {"sent",
       sent,
       {"To reset your password, enter the email address you use to sign in.",
        "An email has been sent to your registered address.", R"(type="email" id="email")"},
       {"Set your new password", "Choose an Organisation", "A system error has occurred."}},
      {"request failed",
       failed,
       {"A system error has occurred. Please contact the administrator.",
        "Send password reset email"},
       {"An email has been sent to your registered address.", "Set your new password"}},
      {"choice",
       choice,
       {"Choose an Organisation whose password you want to reset",
        R"(<option value="5f0000000000000000000001">One</option>)",
        R"(name="email" value="a@b.c")"},
       {"To reset your password", R"(type="email" id="email")"}},
  };
  for (const auto& c : cases) {
    std::string page = Render("_password_reset.html", record::ToJsonValue(c.data));
    for (const auto& text : c.shown) EXPECT_TRUE(Has(page, text)) << c.name << ": " << text;
    // The hidden texts matter as much as the shown ones: they prove that the other forms and
    // messages were left out.
    for (const auto& text : c.hidden) EXPECT_FALSE(Has(page, text)) << c.name << ": " << text;
  }
}

// Gives index page data with the permissions as the varying part. It returns JSON and not the
// record, so a test can change nested values before rendering. SystemUIOptions is JSON text held
// in a string, with quotes and a closing script tag inside it to test the escaping.
Json IndexPageData(Json perms) {
  indexData data;
  data.Version = "v3.0.1";
  data.PageData = {{"ThisUserPerms", std::move(perms)},
                   {"SystemUIOptions", R"({"x":"a \"quoted\" </script> text"})"},
                   {"UserUIOptions", "{}"},
                   {"CSRFToken", "csrf-1"},
                   {"isBeta", false},
                   {"ListenPort", 3000},
                   {"UserID", "5f00000000000000000000aa"},
                   {"UI", Json{{"Cloud", false}}},
                   {"SystemUIOptions_Templates", Json{{"Nav", Json::object()}}}};
  return record::ToJsonValue(data);
}

using testing::ScriptVar;

TEST(IndexPage, WritesPageVariablesAsScriptLiterals) {
  std::string page = Render("_index.html", IndexPageData(Json{{"apis", true}}));
  EXPECT_EQ(ScriptVar(page, "CSRFToken"), "csrf-1");
  // These comparisons are typed: the flag must arrive as a boolean and the port as a number, not
  // as quoted text.
  EXPECT_EQ(ScriptVar(page, "isBeta"), false);
  EXPECT_EQ(ScriptVar(page, "ListenPort"), 3000);
  EXPECT_EQ(ScriptVar(page, "UserPermission"), (Json{{"apis", true}}));
  EXPECT_EQ(ScriptVar(page, "UserID"), "5f00000000000000000000aa");
  EXPECT_TRUE(Has(page, "(v3.0.1)"));
  // The browser-side framework's braces come through literally.
  EXPECT_TRUE(Has(page, "{{ 'NAV_DASHBOARD' | translate }}"));
  EXPECT_TRUE(Has(page, R"(ng-class="{'is-beta': false}")"));

  // The ui options stay one script string that decodes back to the JSON text, and the
  // script element is not closed early.
  auto ui = ScriptVar(page, "UI");
  ASSERT_TRUE(ui.is_string()) << page;
  EXPECT_EQ(ui.get<std::string>(), R"({"x":"a \"quoted\" </script> text"})");
  // Cuts out just the line that assigns UI, since the page's own closing script tag further on
  // would spoil a search of the whole page.
  auto script = page.find("var UI = ");
  std::string line = page.substr(script, page.find('\n', script) - script);
  EXPECT_FALSE(Has(line, "</script>")) << line;
}

TEST(IndexPage, SidebarFollowsThePermissions) {
  // The dashboard entry shows even though only the portal permission was given, while the system
  // and usage groups stay hidden.
  std::string portal_only = Render("_index.html", IndexPageData(Json{{"portal", true}}));
  EXPECT_TRUE(Has(portal_only, "NAV_DASHBOARD"));
  EXPECT_TRUE(Has(portal_only, "NAV_PORTAL_MGMT"));
  EXPECT_TRUE(Has(portal_only, R"(href="/#/portal/css")"));
  EXPECT_FALSE(Has(portal_only, "NAV_SYSTEM_MGMT"));
  EXPECT_FALSE(Has(portal_only, "NAV_USAGE_DATA"));

  Json data = IndexPageData(Json{{"analytics", true}, {"log", true}, {"users", true}});
  // Analytics is permitted, so the geo link is missing only because of this Nav option.
  data["PageData"]["SystemUIOptions_Templates"]["Nav"] = Json{{"hide_geo", true}};
  std::string page = Render("_index.html", data);
  EXPECT_TRUE(Has(page, R"(href="/#/logs")"));
  EXPECT_TRUE(Has(page, R"(href="/#/activity-api")"));
  EXPECT_FALSE(Has(page, R"(href="/#/geo")"));
  EXPECT_TRUE(Has(page, R"(href="/#/users/")"));
  // No permission for apis was given, so its link must be absent although other entries are shown.
  EXPECT_FALSE(Has(page, R"(href="/#/apis")"));
  EXPECT_FALSE(Has(page, "NAV_PORTAL_MGMT"));
}

TEST(IndexPage, OrganisationSwitchPostsIdAndNameToLogout) {
  // Starts from empty permissions, so the switch is shown without any of them.
  Json data = IndexPageData(Json::object());
  data["MultiOrg"] = true;
  data["OrgNames"] = {"Sales"};
  data["OrgIds"] = {"5f0000000000000000000002"};
  data["PageData"]["UserEmail"] = "a@b.c";
  std::string page = Render("_index.html", data);
  // The value is the id, a colon and the name, the form in which the logout handler splits it at
  // the first colon.
  EXPECT_TRUE(Has(page, R"(name="switchorg" value="5f0000000000000000000002:Sales">Sales<)"));
  EXPECT_TRUE(Has(page, "Login with Sales"));
  EXPECT_TRUE(Has(page, R"(name="username" value="a@b.c")"));
  EXPECT_TRUE(Has(page, R"(action="/logout")"));
}

TEST(BootstrapPage, ReportsAFailedSetUp) {
  indexData data;
  // Default data stands for a first visit: the seven input names are there and no error is shown.
  std::string page = Render("_bootstrap.html", record::ToJsonValue(data));
  for (const char* field : {"owner_name", "owner_slug", "email_address", "first_name", "last_name",
                            "password", "confirm_password"}) {
    EXPECT_TRUE(Has(page, std::string("name=\"") + field + "\"")) << field;
  }
  EXPECT_FALSE(Has(page, "Error while bootstrapping"));
  // Only Fail changes between the two renders, so the error text can come from nothing else.
  data.Fail = true;
  EXPECT_TRUE(Has(Render("_bootstrap.html", record::ToJsonValue(data)),
                  "Error while bootstrapping, please check your Dashboard logs for details"));
}

}  // namespace
}  // namespace orv::dashboard::pages
