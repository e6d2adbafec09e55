// The portal's read-only pages over the wire: home and content pages, the catalogue, the
// documentation pages and the organisation's style sheet.
#include <gtest/gtest.h>

#include "dashboard/portal/content.hpp"
#include "lib/base64/base64.hpp"
#include "tests/fixture/portal_site.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::APIDocumentation;
using dashboard::portal::Page;
using dashboard::portal::PortalDBHandler;
using test_support::PortalSite;

// Stores the text as given, so a caller with a "swagger" document encodes it in base64 first. The
// id it returns is what a catalogue entry names in Documentation and what the documentation
// addresses carry. An ASSERT cannot be used in a function that returns a value, so a failed insert
// is recorded and an empty id goes back to the caller.
std::string StoreDoc(const std::string& type, const std::string& text) {
  auto doc = APIDocumentation::New();
  doc.DocumentationType = type;
  doc.Documentation = text;
  auto id = PortalDBHandler{}.Insert(doc);
  EXPECT_TRUE(id);
  return id ? *id : std::string();
}

bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

TEST(PortalPagesContent, HomeAndSlugPages) {
  PortalSite site;
  auto page = Page::New();
  page.Title = "About us";
  page.Slug = "about";
  page.OrgId = site.org();
  // The body is Markdown source: "We **make** APIs" has to come out with <strong>make</strong>, so
  // a page that pasted the field unrendered would fail below.
  page.Fields = {{"Body", "We **make** APIs"}};
  ASSERT_TRUE(PortalDBHandler{}.Insert(page));

  auto v = site.Visitor();
  auto home = v.Get(site.Root());
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_TRUE(Has(home.body, "<h1>Welcome home</h1>"));
  EXPECT_TRUE(Has(home.body, "<em>developers</em>")) << home.body;

  auto about = v.Get(site.Root() + "about/");
  ASSERT_EQ(about.status, 200);
  EXPECT_TRUE(Has(about.body, "<strong>make</strong>"));
  EXPECT_EQ(v.Get(site.Root() + "missing/").body, "Page not found\n");
  // The same slug under the member prefix is for signed-in developers.
  auto member = v.Get(site.Root() + "member/about/");
  EXPECT_EQ(member.status, 302);
  EXPECT_EQ(member.Header("Location"), site.Root() + "login");
  // The same visitor signs up only now, because the redirect above needs a visitor without a
  // session. The address that answered 302 then answers 200.
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  EXPECT_EQ(v.Get(site.Root() + "member/about/").status, 200);

  // An organisation without a home page.
  const std::string other = site.MakeOrganisation("Bare org");
  auto bare = v.Get("/" + other + "/");
  EXPECT_EQ(bare.status, 404);
  EXPECT_EQ(bare.body, "Home page not found\n");
}

TEST(PortalPagesContent, CatalogueAndDocumentation) {
  PortalSite site;
  auto v = site.Visitor();
  // Without a catalogue the page renders without entries.
  auto empty = v.Get(site.Root() + "apis/");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(Has(empty.body, "No APIs are published yet."));

  site.StoreApi("orders", [](auto& api) { api.APIDefinition.Auth.AuthHeaderName = "X-Key"; });
  site.StoreApi("stock");
  // The two policies differ in how many APIs they grant. One API gives the documentation page a
  // base path to show, here "/orders"; with two the base path is expected to be empty.
  const std::string one = site.StorePolicy("Orders plan", {"orders"});
  const std::string two = site.StorePolicy("Both plan", {"orders", "stock"});
  // The script tag inside the document shows that decoded text is escaped on its way into the
  // page: <script> must arrive as &lt;script&gt;.
  const std::string swagger = StoreDoc("swagger", base64::StdEncode("{\"info\":\"<script>x</script>\"}"));
  const std::string custom = StoreDoc("swagger_custom_url", "https://docs.example.com/o.json");
  // This document is stored and well formed, and its policy is the one the Orders entry offers, so
  // only Show = false on its entry can explain the refusals further down.
  const std::string hidden = StoreDoc("swagger", base64::StdEncode("{}"));
  const std::string odd = StoreDoc("word", "x");
  auto entry = [&](std::string name, std::string policy, std::string doc, bool show = true) {
    auto e = PortalSite::Entry(name, policy);
    e.Documentation = doc;
    e.Show = show;
    return e;
  };
  site.StoreCatalogue({entry("Orders", one, swagger), entry("Both", two, custom),
                       entry("Hidden", one, hidden, false), entry("Odd", one, odd)});

  auto catalogue = v.Get(site.Root() + "apis/");
  ASSERT_EQ(catalogue.status, 200);
  EXPECT_TRUE(Has(catalogue.body, "<h2>Orders</h2>"));
  EXPECT_FALSE(Has(catalogue.body, "<h2>Hidden</h2>"));

  auto doc = v.Get(site.Root() + "apis/" + swagger + "/documentation");
  ASSERT_EQ(doc.status, 200) << doc.body;
  EXPECT_TRUE(Has(doc.body, "<dd class=\"base-path\">/orders</dd>")) << doc.body;
  EXPECT_TRUE(Has(doc.body, "<dd class=\"auth-key-name\">X-Key</dd>"));
  EXPECT_TRUE(Has(doc.body, "&lt;script&gt;")) << doc.body;
  // This searches the whole page, so a bare <script> tag added to the page template would fail
  // here too, not just one from the document.
  EXPECT_FALSE(Has(doc.body, "<script>"));

  // A policy over two APIs: one API's address without a base path; the custom address shown.
  auto both = v.Get(site.Root() + "apis/" + custom + "/documentation");
  ASSERT_EQ(both.status, 200) << both.body;
  EXPECT_TRUE(Has(both.body, "<dd class=\"base-path\"></dd>"));
  EXPECT_FALSE(Has(both.body, "<dd class=\"host\"></dd>"));
  EXPECT_TRUE(Has(both.body, "href=\"https://docs.example.com/o.json\""));

  struct Refusal {
    std::string path, text;
  };
  // The refusals tell three causes apart. A stored document whose entry is hidden lacks a
  // catalogue; a malformed id and a well-formed id of 24 hex digits that nothing has both lack a
  // document; a shown document of type "word" fails on its format.
  const Refusal refusals[] = {
      {hidden + "/documentation", "API catalogue not found\n"},
      {hidden + "/documentation/raw", "API catalogue not found\n"},
      {"not-an-id/documentation", "API documentation not found\n"},
      {"0123456789abcdef01234567/documentation/raw", "API documentation not found\n"},
      {odd + "/documentation", "API documentation format is not supported\n"},
  };
  for (const auto& r : refusals) {
    auto answer = v.Get(site.Root() + "apis/" + r.path);
    EXPECT_EQ(answer.status, 404) << r.path;
    EXPECT_EQ(answer.body, r.text) << r.path;
  }
  auto raw = v.Get(site.Root() + "apis/" + swagger + "/documentation/raw");
  EXPECT_EQ(raw.status, 200);
  EXPECT_TRUE(Has(raw.body, "&lt;script&gt;"));
}

TEST(PortalPagesContent, CatalogueForSignedInDevelopersOnly) {
  // The setting is part of the stored portal configuration, so it is in place before the first
  // request.
  PortalSite site({.portal = [](auto& conf) { conf.CatalogueLoginOnly = true; }});
  auto v = site.Visitor();
  auto anonymous = v.Get(site.Root() + "apis/");
  EXPECT_EQ(anonymous.status, 302);
  EXPECT_EQ(anonymous.Header("Location"), site.Root() + "login");
  ASSERT_EQ(site.SignUp(v, "dev@example.com").status, 302);
  EXPECT_EQ(v.Get(site.Root() + "apis/").status, 200);
}

TEST(PortalPagesContent, CustomStyleSheet) {
  PortalSite site;
  auto v = site.Visitor();
  // An organisation without a style sheet gets an empty 200 answer rather than a 404, still typed
  // as CSS and cacheable for 3600 seconds.
  auto none = v.Get(site.Root() + "custom/custom.css");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.Header("Content-Type"), "text/css");
  EXPECT_EQ(none.Header("Cache-Control"), "max-age=3600");

  auto css = dashboard::portal::PortalCSS::New();
  css.OrgId = site.org();
  css.PageCSS = "body { color: teal; }";
  ASSERT_TRUE(PortalDBHandler{}.Insert(css));
  // The max-age above concerns the client's cache; asked again, the server must answer with the
  // sheet just stored.
  EXPECT_EQ(v.Get(site.Root() + "custom/custom.css").body, "body { color: teal; }");
}

}  // namespace
}  // namespace orv
