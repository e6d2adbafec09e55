// What the portal's middleware chain puts before every page: the portal root (organisation
// segment, base path, the cloud switch), a catalogue entry's own request settings on its
// policy's routes, and whether any published policy uses OAuth; and that what pages keep
// between requests (the organisation's content, pages rendered for nobody signed in) never
// hides a write from the next page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dashboard/portal/templates.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::PortalSite;

bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

TEST(PortalPagesChain, PortalRootFollowsBasePathAndCloudSwitch) {
  struct Case {
    std::string base_path;
    bool cloud;
    std::string page;          // below "/<org>"
    std::string form_action;   // with "<org>" for the organisation id
  };
  const Case cases[] = {
      {"", false, "/login/", "/<org>/login/"},
      {"/", false, "/login/", "/<org>/login/"},
      {"/portal", false, "/portal/login/", "/<org>/portal/login/"},
      {"/portal", true, "/portal/login/", "/portal/login/"},
      {"", true, "/login/", "/login/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_path + (c.cloud ? " cloud" : ""));
    PortalSite site({.edit = [&](config::Config& conf) {
      conf.HostConfig.PortalRootPath = c.base_path;
      conf.UI.Cloud = c.cloud;
    }});
    auto v = site.Visitor();
    auto page = v.Get("/" + site.org() + c.page);
    ASSERT_EQ(page.status, 200) << page.body;
    std::string action = c.form_action;
    if (auto at = action.find("<org>"); at != std::string::npos) action.replace(at, 5, site.org());
    EXPECT_TRUE(Has(page.body, "<form method=\"post\" action=\"" + action + "\">")) << page.body;
  }
}

TEST(PortalPagesChain, EntrySettingsOnItsPolicyRoutesAndOAuthMark) {
  PortalSite site({.portal = [](auto& conf) { conf.KeyRequestFields = {"Portal field"}; }});
  site.StoreApi("keyed", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
  site.StoreApi("oauthed", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
  const std::string keyed = site.StorePolicy("Keyed", {"keyed"});
  const std::string plain = site.StorePolicy("Plain", {"keyed"});
  const std::string oauthed = site.StorePolicy("OAuth", {"oauthed"});
  auto own = PortalSite::Entry("Own settings", keyed);
  own.Config.Override = true;
  own.Config.KeyRequestFields = {"Entry field"};
  site.StoreCatalogue({own, PortalSite::Entry("Plain", plain)});
  auto v = site.Visitor();
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);

  auto overriding = v.Get(site.Root() + "member/policies/" + keyed + "/request");
  EXPECT_TRUE(Has(overriding.body, "name=\"Entry field\"")) << overriding.body;
  EXPECT_FALSE(Has(overriding.body, "name=\"Portal field\""));
  auto portal_wide = v.Get(site.Root() + "member/policies/" + plain + "/request");
  EXPECT_TRUE(Has(portal_wide.body, "name=\"Portal field\"")) << portal_wide.body;

  // No published policy uses OAuth: the member home offers no OAuth clients.
  EXPECT_FALSE(Has(v.Get(site.Root() + "member/").body, "oauth-clients/"));
}

TEST(PortalPagesChain, AnOAuthPolicyInTheCatalogueOffersClients) {
  PortalSite site;
  site.StoreApi("keyed", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
  site.StoreApi("oauthed", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
  site.StoreCatalogue({PortalSite::Entry("Keyed", site.StorePolicy("Keyed", {"keyed"})),
                       PortalSite::Entry("OAuth", site.StorePolicy("OAuth", {"oauthed"}))});
  auto v = site.Visitor();
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  EXPECT_TRUE(Has(v.Get(site.Root() + "member/").body, "href=\"" + site.Root() + "oauth-clients/\""));
}

// Every page shows the catalogue as it is stored now: a page seen before a write of the
// catalogue, of a policy it offers or of an API that policy grants shows the write on the very
// next request.
TEST(PortalPagesChain, EveryKindOfWriteShowsOnTheNextPage) {
  PortalSite site;
  site.StoreApi("keyed", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
  site.StoreApi("oauthed", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
  const std::string policy_id = site.StorePolicy("Offered", {"keyed"});
  site.StoreCatalogue({PortalSite::Entry("First entry", policy_id)});
  auto v = site.Visitor();
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  auto catalogue_page = [&] { return v.Get(site.Root() + "apis/").body; };
  auto offers_clients = [&] { return Has(v.Get(site.Root() + "member/").body, "oauth-clients/"); };
  ASSERT_TRUE(Has(catalogue_page(), "First entry"));
  ASSERT_FALSE(offers_clients());

  // A catalogue write: a second entry.
  dashboard::portalkeys::ApiCatalogue catalogue = dashboard::portalkeys::ApiCatalogue::New();
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", site.org()}},
                                                                       catalogue));
  catalogue.APIS.push_back(PortalSite::Entry("Second entry", policy_id));
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Update(catalogue));
  EXPECT_TRUE(Has(catalogue_page(), "Second entry"));

  // A policy write: the offered policy now grants the OAuth API.
  dashboard::keys::Policy policy;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(policy_id, policy));
  policy.AccessRights.clear();
  policy.AccessRights["oauthed"].APIID = "oauthed";
  policy.AccessRights["oauthed"].APIName = "API oauthed";
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Update(policy));
  EXPECT_TRUE(offers_clients());

  // An API write: the granted API no longer uses OAuth.
  dashboard::apis::ApiDefinition api;
  ASSERT_TRUE(api.GetApiByAPIID(site.org(), "oauthed"));
  api.APIDefinition.UseOauth2 = false;
  api.APIDefinition.UseStandardAuth = true;
  ASSERT_TRUE(api.Update());
  EXPECT_FALSE(offers_clients());
}

// The shipped portal home with the home page template's catalogue link worded `link`.
void WriteHomeWithCatalogueLink(const std::string& home, const std::string& link) {
  namespace fs = std::filesystem;
  fs::copy(fs::path(ORV_HOME_DIR) / "portal", fs::path(home) / "portal",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path page = fs::path(home) / "portal" / "templates" / "home.html";
  std::stringstream text;
  text << std::ifstream(page).rdbuf();
  std::string html = text.str();
  const std::string shipped = "Browse the API catalogue";
  ASSERT_NE(html.find(shipped), std::string::npos);
  html.replace(html.find(shipped), shipped.size(), link);
  std::ofstream(page, std::ios::trunc) << html;
}

TEST(PortalPagesChain, PagesForNobodySignedInShowEveryWriteOnTheNextPage) {
  namespace portal = dashboard::portal;
  PortalSite site;
  site.StoreApi("keyed", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
  site.StoreApi("oauthed", [](auto& api) { api.APIDefinition.UseOauth2 = true; });
  const std::string policy_id = site.StorePolicy("Offered", {"keyed"});
  site.StoreCatalogue({PortalSite::Entry("First entry", policy_id)});
  const std::string home = site.Root();
  const std::string catalogue = site.Root() + "apis/";
  auto anonymous = [&](const std::string& page) { return site.Visitor().Get(page).body; };

  // A signed-in developer's page is never handed to anybody else, nor theirs to the developer.
  auto dev = site.Visitor();
  ASSERT_EQ(site.SignUp(dev, "dev@example.com").status, 302);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Has(anonymous(home), "dev@example.com"));
    EXPECT_TRUE(Has(dev.Get(home).body, "dev@example.com"));
  }

  test_support::TempDir templates;
  const std::string oauth_mark = R"(<p class="auth-type">oauth</p>)";
  struct Step {
    const char* write;
    std::string page;
    std::function<void()> change;
    std::string text;
    bool shown;
  };
  const Step steps[] = {
      {"a home page write", home,
       [&] {
         auto page = portal::Page::New();
         ASSERT_TRUE(portal::PortalDBHandler{}.GetOneBySearchParam(
             {{"is_homepage", true}, {"org_id", site.org()}}, page));
         page.Fields["Body"] = "Freshly written";
         ASSERT_TRUE(portal::PortalDBHandler{}.Update(page));
       },
       "Freshly written", true},
      {"a menu write", home,
       [&] {
         auto menus = portal::Menus::New();
         menus.OrgId = site.org();
         menus.IsActive = true;
         menus.List["main"] = {{.Title = "Guides menu", .URL = "/guides"}};
         ASSERT_TRUE(portal::PortalDBHandler{}.Insert(menus));
       },
       "Guides menu", true},
      {"a portal configuration write", home,
       [&] {
         auto conf = portal::PortalModelPortalConfig::New();
         ASSERT_TRUE(portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", site.org()}}, conf));
         conf.DisableSignup = true;
         ASSERT_TRUE(portal::PortalDBHandler{}.Update(conf));
       },
       "register/", false},
      {"a catalogue write", catalogue,
       [&] {
         auto stored = dashboard::portalkeys::ApiCatalogue::New();
         ASSERT_TRUE(portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", site.org()}}, stored));
         stored.APIS.push_back(PortalSite::Entry("Second entry", policy_id));
         ASSERT_TRUE(portal::PortalDBHandler{}.Update(stored));
       },
       "Second entry", true},
      {"a policy write", catalogue,
       [&] {
         dashboard::keys::Policy policy;
         ASSERT_TRUE(portal::PortalDBHandler{}.GetById(policy_id, policy));
         policy.AccessRights.clear();
         policy.AccessRights["oauthed"].APIID = "oauthed";
         policy.AccessRights["oauthed"].APIName = "API oauthed";
         ASSERT_TRUE(portal::PortalDBHandler{}.Update(policy));
       },
       oauth_mark, true},
      {"an API write", catalogue,
       [&] {
         dashboard::apis::ApiDefinition api;
         ASSERT_TRUE(api.GetApiByAPIID(site.org(), "oauthed"));
         api.APIDefinition.UseOauth2 = false;
         api.APIDefinition.UseStandardAuth = true;
         ASSERT_TRUE(api.Update());
       },
       oauth_mark, false},
      {"page templates loaded again", home,
       [&] {
         WriteHomeWithCatalogueLink(templates.path(), "Browse every API we offer");
         ASSERT_TRUE(portal::SetupPortalTemplates(templates.path()));
       },
       "Browse every API we offer", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.write);
    // Shown twice before the write, so that the page is kept if it ever is.
    ASSERT_EQ(Has(anonymous(step.page), step.text), !step.shown);
    ASSERT_EQ(Has(anonymous(step.page), step.text), !step.shown);
    step.change();
    EXPECT_EQ(Has(anonymous(step.page), step.text), step.shown);
  }
  // The shipped templates back for whatever runs next in this process.
  ASSERT_TRUE(portal::SetupPortalTemplates(ORV_HOME_DIR));
}

// An answer as two visitors can compare it: the status, the headers in order but the Date
// (each cookie set by its name and attributes, its value being the visitor's own) and the body.
struct ComparableAnswer {
  int status = 0;
  std::vector<std::string> headers;
  std::string body;
  bool operator==(const ComparableAnswer&) const = default;
};

ComparableAnswer Comparable(const test_support::HttpReply& reply) {
  ComparableAnswer answer{.status = reply.status, .body = reply.body};
  for (const auto& [name, value] : reply.headers) {
    if (name == "Date") continue;
    std::string shown = value;
    if (name == "Set-Cookie") {
      const auto eq = shown.find('=');
      const auto end = shown.find(';');
      if (eq != std::string::npos) shown.erase(eq + 1, end == std::string::npos ? end : end - eq - 1);
    }
    answer.headers.push_back(name + ": " + shown);
  }
  return answer;
}

// A page kept for nobody signed in answers the next visitor exactly as it was answered when it
// was rendered for the first one: the first on a worker, the next on the listener's I/O thread
// (the portal generation read ahead finds the page kept; see kept_pages_check_test.cpp).
TEST(PortalPagesChain, AKeptPageIsAnsweredAsWhenItWasRendered) {
  PortalSite site;
  site.StoreApi("keyed", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
  site.StoreCatalogue({PortalSite::Entry("First entry", site.StorePolicy("Offered", {"keyed"}))});
  for (const std::string& page : {site.Root(), site.Root() + "apis/"}) {
    SCOPED_TRACE(page);
    const auto rendered = Comparable(site.Visitor().Get(page));
    ASSERT_EQ(rendered.status, 200);
    const auto kept = Comparable(site.Visitor().Get(page));
    EXPECT_EQ(kept.status, rendered.status);
    EXPECT_EQ(kept.headers, rendered.headers);
    EXPECT_EQ(kept.body, rendered.body);
  }
}

}  // namespace
}  // namespace orv
