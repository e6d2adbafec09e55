// The member home over the wire, with a stub standing in for the gateways: each page reads
// every key of the developer from the gateways again, so what they hold now is what it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::HttpStub;
using test_support::PortalSite;
using test_support::PortalVisitor;
using test_support::TempDir;
namespace fs = std::filesystem;

// The rows of the page's key table: "key | API | policy", in the page's order.
std::vector<std::string> KeyRows(const std::string& page) {
  static const std::regex row(
      R"(<td class="key-id">([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td>)");
  std::vector<std::string> rows;
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    rows.push_back((*it)[1].str() + " | " + (*it)[2].str() + " | " + (*it)[3].str());
  }
  return rows;
}

// A portal site whose key reads go to `gateway`; its home is `home` when given.
test_support::PortalSiteOptions ReadingKeysFrom(const HttpStub& gateway, std::string home = {}) {
  return {.edit = [port = gateway.port(), home = std::move(home)](config::Config& c) {
    if (!home.empty()) c.HomeDir = home;
    c.OrvApi.Host = "http://127.0.0.1";
    c.OrvApi.Port = std::to_string(port);
  }};
}

// The APIs "orders" and "billing", a policy over each and a published catalogue entry of each
// (the first named `orders_entry`); the two policies' ids.
struct TwoPlans {
  std::string orders;
  std::string billing;
};
TwoPlans StoreTwoPlans(PortalSite& site, const std::string& orders_plan,
                       const std::string& orders_entry) {
  site.StoreApi("orders");
  site.StoreApi("billing");
  TwoPlans plans{.orders = site.StorePolicy(orders_plan, {"orders"}),
                 .billing = site.StorePolicy("Billing plan", {"billing"})};
  site.StoreCatalogue({PortalSite::Entry(orders_entry, plans.orders),
                       PortalSite::Entry("Billing", plans.billing)});
  return plans;
}

TEST(PortalMemberHome, EachPageShowsTheKeysAsTheGatewaysHoldThemNow) {
  HttpStub gateway;
  PortalSite site(ReadingKeysFrom(gateway));
  const auto [orders, billing] = StoreTwoPlans(site, "Orders plan", "Orders");
  PortalVisitor visitor = site.Visitor();
  ASSERT_EQ(site.SignUp(visitor, "dev@example.com").status, 302);
  PortalDeveloper dev;
  ASSERT_TRUE(dev.GetByEmail(site.org(), "dev@example.com"));
  // Two keys of one policy: both listed, each under its own id.
  dev.Keys = {{"k1", {orders}}, {"k2", {billing}}, {"k3", {orders}}};
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));

  auto held = [&](const std::string& policy) {
    return test_support::CannedResponse{
        .body = R"({"org_id":")" + site.org() + R"(","apply_policies":[")" + policy + R"("]})"};
  };
  const std::string k1 = "k1 | Orders | Orders plan";
  const std::string k2 = "k2 | Billing | Billing plan";
  const std::string k3 = "k3 | Orders | Orders plan";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"every key held",
       [&] {
         gateway.On("GET", "/orv/keys/k1", held(orders));
         gateway.On("GET", "/orv/keys/k2", held(billing));
         gateway.On("GET", "/orv/keys/k3", held(orders));
       },
       {k1, k2, k3}},
      {"k2 deleted on the gateways",
       [&] { gateway.On("GET", "/orv/keys/k2", {.status = 404, .body = "{}"}); },
       {k1, k3}},
      {"k2 back, the gateways failing on k1",
       [&] {
         gateway.On("GET", "/orv/keys/k2", held(billing));
         gateway.On("GET", "/orv/keys/k1", {.status = 500, .body = "{}"});
       },
       {k2, k3}},
      {"nothing changed since", [] {}, {k2, k3}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    gateway.ClearRequests();
    auto page = visitor.Get(site.Root() + "member/");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(KeyRows(page.body), step.rows) << page.body;
    // Every key read again for this page, once.
    EXPECT_EQ(gateway.Hits("/orv/keys/k1"), 1);
    EXPECT_EQ(gateway.Hits("/orv/keys/k2"), 1);
    EXPECT_EQ(gateway.Hits("/orv/keys/k3"), 1);
  }
}


// A copy of the shipped home whose member home shows the page's data: each credential's
// elements, the membership map, every element printed whole, the developer as the profile and
// as the chain's value, the key meta data in a script.
void HomeShowingTheMemberData(const std::string& dir) {
  fs::copy(ORV_HOME_DIR, dir, fs::copy_options::recursive);
  std::ofstream(fs::path(dir) / "portal/templates/member_home.html", std::ios::trunc)
      << R"({{define "portalMemberHome"}}
{{- range $key, $entries := .Keys}}{{range $entries}}
key {{$key}} | {{.APIKey}} | {{.name}} | {{.PolicyData.name}} | {{.PolicyData._id}} | {{.KeyMetaData}}
{{- end}}{{end}}
{{- range $name, $e := .APIS}}
member {{$name}} | {{$e.APIKey}} | {{$e.name}} | {{$e.PolicyData.name}}
{{- end}}
{{- range $key, $entries := .Keys}}{{range $entries}}
whole {{.APIKey}} {{.name}} = {{.}}{{end}}{{end}}
{{- range $name, $e := .APIS}}
whole {{$e.APIKey}} {{$e.name}} = {{$e}}{{end}}
profile {{.Profile.email}} {{.Profile}}
profile {{.UserData.email}} {{.UserData}}
<script>var meta = [{{range .Keys}}{{range .}}{{.KeyMetaData}},{{end}}{{end}}];</script>
{{end}})";
}

// Lines of the page that start with `prefix`, in the page's order.
std::vector<std::string> LinesStartingWith(const std::string& page, std::string_view prefix) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(at, end - at);
    if (line.starts_with(prefix)) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The page's data for each answer the gateways may give a key read: a key whose read fails in
// any way is left out, the rest show their meta data as the gateways hold it; the membership
// map holds the last element of each policy, the very element its credential lists.
TEST(PortalMemberHome, ShowsEachKeyAsTheGatewaysAnswer) {
  HttpStub gateway;
  TempDir home;
  HomeShowingTheMemberData(home.path() + "/home");
  PortalSite site(ReadingKeysFrom(gateway, home.path() + "/home"));
  const auto [orders, billing] = StoreTwoPlans(site, "Gold — plan", "Orders ✓");
  PortalVisitor visitor = site.Visitor();
  ASSERT_EQ(site.SignUp(visitor, "dev@example.com").status, 302);
  PortalDeveloper dev;
  ASSERT_TRUE(dev.GetByEmail(site.org(), "dev@example.com"));

  struct Answer {
    const char* key;
    std::vector<std::string> policies;
    test_support::CannedResponse response;
  };
  const std::string org = R"("org_id":")" + site.org() + R"(")";
  const std::vector<Answer> answers = {
      {"k-plain", {orders},
       {.body = "{" + org + R"(,"meta_data":{"team":"Zürich ✓ <b>","tier":2}})"}},
      {"k-no-meta", {billing}, {.body = "{" + org + "}"}},
      {"k-null-meta", {orders}, {.body = "{" + org + R"(,"meta_data":null})"}},
      {"k-both", {orders, billing}, {.body = "{" + org + R"(,"meta_data":{"n":[1,"二"]}})"}},
      {"k-missing", {orders}, {.status = 404, .body = R"({"status":"error"})"}},
      {"k-failing", {billing}, {.status = 500, .body = "{}"}},
      {"k-not-json", {orders}, {.content_type = "text/html", .body = "<html>busy</html>"}},
      {"k-wrong-type", {billing}, {.body = "{" + org + R"(,"rate":"fast"})"}},
  };
  for (const auto& a : answers) {
    dev.Keys[a.key] = a.policies;
    gateway.On("GET", std::string("/orv/keys/") + a.key, a.response);
  }
  dev.OauthClients[orders] = {{.ClientID = "c-1", .AppDescription = "Ünïcode app"}};
  ASSERT_TRUE(PortalDBHandler{}.Update(dev));

  auto page = visitor.Get(site.Root() + "member/");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string gold = "Gold — plan | " + orders;
  const std::string bill = "Billing plan | " + billing;
  EXPECT_EQ(LinesStartingWith(page.body, "key "),
            (std::vector<std::string>{
                "key c-1 | c-1 | Orders ✓ - Ünïcode app | " + gold + " | ",
                "key k-both | k-both | Orders ✓ | " + gold + " | map[n:[1 二]]",
                "key k-both | k-both | Billing | " + bill + " | map[n:[1 二]]",
                "key k-no-meta | k-no-meta | Billing | " + bill + " | ",
                "key k-null-meta | k-null-meta | Orders ✓ | " + gold + " | ",
                "key k-plain | k-plain | Orders ✓ | " + gold + " | map[team:Zürich ✓ &lt;b&gt; tier:2]",
            }))
      << page.body;
  EXPECT_EQ(LinesStartingWith(page.body, "member "),
            (std::vector<std::string>{
                "member " + orders + " | k-plain | Orders ✓ | Gold — plan",
                "member " + orders + "c-1 | c-1 | Orders ✓ - Ünïcode app | Gold — plan",
                "member " + billing + " | k-no-meta | Billing | Billing plan",
            }))
      << page.body;
  // A membership's element prints exactly as the credential's own.
  const auto whole = LinesStartingWith(page.body, "whole ");
  ASSERT_EQ(whole.size(), 9u) << page.body;
  for (std::size_t m = 6; m < whole.size(); ++m) {
    EXPECT_NE(std::find(whole.begin(), whole.begin() + 6, whole[m]), whole.begin() + 6)
        << whole[m];
  }
  // The profile is the signed-in developer, the same as the chain's value.
  const auto profile = LinesStartingWith(page.body, "profile ");
  ASSERT_EQ(profile.size(), 2u) << page.body;
  EXPECT_TRUE(profile[0].starts_with("profile dev@example.com map[")) << profile[0];
  EXPECT_EQ(profile[0], profile[1]);
  EXPECT_NE(page.body.find(R"(<script>var meta = [ null ,{"n":[ 1 ,"二"]},{"n":[ 1 ,"二"]}, null , null ,)"
                           R"({"team":"Zürich ✓ \u003cb\u003e","tier": 2 },];</script>)"),
            std::string::npos)
      << page.body;
}

}  // namespace ORV_FILE_NAMESPACE
}  // namespace orv
