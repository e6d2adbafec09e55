// The member home over the wire, with a stub standing in for the gateways: each page reads
// every key of the developer from the gateways again, so what they hold now is what it shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using test_support::HttpStub;
using test_support::PortalSite;
using test_support::PortalVisitor;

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

TEST(PortalMemberHome, EachPageShowsTheKeysAsTheGatewaysHoldThemNow) {
  HttpStub gateway;
  PortalSite site(test_support::PortalSiteOptions{.edit = [&](config::Config& c) {
    c.OrvApi.Host = "http://127.0.0.1";
    c.OrvApi.Port = std::to_string(gateway.port());
  }});
  site.StoreApi("orders");
  site.StoreApi("billing");
  const std::string orders = site.StorePolicy("Orders plan", {"orders"});
  const std::string billing = site.StorePolicy("Billing plan", {"billing"});
  site.StoreCatalogue({PortalSite::Entry("Orders", orders), PortalSite::Entry("Billing", billing)});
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

}  // namespace ORV_FILE_NAMESPACE
}  // namespace orv
