/*
 * Checks the address helpers mostly by tables: a row's settings are applied through Set, one
 * helper is called and the finished text compared. The settings are global state, so the fixture
 * puts back those it touches after each test. Portal rows pass in a recorded domain and a fake
 * address source, which keeps results independent of the machine. The last two tests use no
 * fixture: one scans the real interfaces, the other runs a route build to reach the one-argument
 * GetPortalURL.
 */
#include "dashboard/web/urls.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "config/global.hpp"
#include "dashboard/web/routes.hpp"

namespace orv::dashboard::web {
namespace {

class Urls : public ::testing::Test {
 protected:
  void TearDown() override {
    config::SetGlobal([](config::Config& c) {
      c.HostConfig = {};
      c.OrvApi = {};
      c.ListenPort = 0;
      c.EmailBackend = {};
    });
  }
  // Clears HostConfig and OrvApi before the edit, but not ListenPort or EmailBackend. Those keep
  // their values from one Set to the next within a test, until TearDown.
  static void Set(const std::function<void(config::Config&)>& edit) {
    config::SetGlobal([&](config::Config& c) {
      c.HostConfig = {};
      c.OrvApi = {};
      edit(c);
    });
  }
};

const ApiAddressFields kApi{"/orders/", "orders-slug", ""};
const OrgAddressFields kOrg{"5f5e100000000000000000aa", "acme", false, ""};

TEST_F(Urls, ListenPath) {
  struct Case {
    bool host_names;
    std::string override_host;
    ApiAddressFields api;
    std::string want;
  };
  // The first row meets every condition for using the slug. The others each break one: no slug,
  // host names on, a custom domain, no gateway host name.
  const Case cases[] = {
      {false, "gw.test", kApi, "/orders-slug/"},
      {false, "gw.test", {"/orders/", "", ""}, "/orders/"},
      {true, "gw.test", kApi, "/orders/"},
      {false, "gw.test", {"/orders/", "s", "api.test"}, "/orders/"},
      {false, "", kApi, "/orders/"},
  };
  for (const auto& c : cases) {
    Set([&](config::Config& cfg) {
      cfg.HostConfig.EnableHostNames = c.host_names;
      cfg.HostConfig.GatewayHostname = c.override_host;
    });
    EXPECT_EQ(GetAPIListenPath(c.api), c.want) << c.host_names << " " << c.override_host;
  }
}

TEST_F(Urls, ApiUrl) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    ApiAddressFields api;
    OrgAddressFields org;
    std::string host, url;
  };
  const OrgAddressFields cname_org{"id", "acme", true, "portal.acme.test"};
  // Rows follow the order of precedence. The first also has an enabled cname, so it shows the
  // custom domain beating it. The third shows that EnableHostNames turns off both the cname and
  // the slug path, while the owner slug still goes in front of the host.
  const Case cases[] = {
      {"custom domain wins",
       [](config::Config& c) { c.HostConfig.GenerateHTTPS = true; },
       {"/orders/", "s", "api.acme.test"},
       cname_org,
       "api.acme.test",
       "https://api.acme.test/orders/"},
      {"organisation cname with host names off", [](config::Config&) {}, kApi, cname_org,
       "portal.acme.test", "http://portal.acme.test/orders/"},
      {"cname ignored with host names on, slug prefix",
       [](config::Config& c) {
         c.HostConfig.EnableHostNames = true;
         c.HostConfig.GatewayHostname = "gw.test";
       },
       kApi, cname_org, "acme.gw.test", "http://acme.gw.test/orders/"},
      {"slug prefix disabled",
       [](config::Config& c) {
         c.HostConfig.GatewayHostname = "gw.test";
         c.HostConfig.DisableOrgSlugPrefix = true;
       },
       kApi, kOrg, "gw.test", "http://gw.test/orders-slug/"},
      {"gateway host, port 80",
       [](config::Config& c) {
         c.OrvApi = {"http://gw.local/", "80", "s"};
       },
       kApi, kOrg, "gw.local", "http://gw.local:80/orders/"},
      {"gateway host, other port",
       [](config::Config& c) {
         c.OrvApi = {"https://gw.local", "8080", "s"};
       },
       kApi, kOrg, "gw.local:8080", "http://gw.local:8080/orders/"},
  };
  for (const auto& c : cases) {
    Set(c.edit);
    auto got = GetAPIURL(c.api, c.org);
    EXPECT_EQ(got.host, c.host) << c.name;
    EXPECT_EQ(got.url, c.url) << c.name;
    // Ties the two functions together: both have to pick the same path under the same settings.
    EXPECT_EQ(got.base_path, GetAPIListenPath(c.api)) << c.name;
  }
}

TEST_F(Urls, CleanOrvHostRemovesSchemeAndFirstSlash) {
  // The scheme goes first, leaving "gw.local/x/"; then one slash is erased and the last one stays.
  Set([](config::Config& c) { c.OrvApi.Host = "http://gw.local/x/"; });
  EXPECT_EQ(CleanOrvHost(), "gw.localx/");
}

TEST_F(Urls, DashboardUrl) {
  Set([](config::Config& c) { c.EmailBackend.DashboardHostname = "dash.test:3000"; });
  EXPECT_EQ(GetDashboardURL(), "http://dash.test:3000");
  // Set does not clear EmailBackend, so the host name from the first half has to be emptied here.
  // An empty host leaves just the scheme.
  Set([](config::Config& c) {
    c.HostConfig.GenerateHTTPS = true;
    c.EmailBackend.DashboardHostname = "";
  });
  EXPECT_EQ(GetDashboardURL(), "https://");
}

TEST_F(Urls, PortalUrl) {
  auto no_network = []() -> Result<std::string> {
    return Fail("are you connected to the network?");
  };
  auto network = []() -> Result<std::string> { return std::string("10.1.2.3"); };
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    std::optional<std::string> recorded;
    ExternalIPSource ip;
    std::string want;
  };
  // ListenPort from the first rows is still 3000 in the two rows that leave it out, which shows
  // that a gateway host name and a recorded domain get no listen port.
  const Case cases[] = {
      {"no host names, no override, no network", [](config::Config& c) { c.ListenPort = 3000; },
       std::nullopt, no_network, "http://localhost:3000/5f5e100000000000000000aa/portal"},
      {"no host names, external address, no slug prefix",
       [](config::Config& c) {
         c.ListenPort = 3000;
         c.HostConfig.DisableOrgSlugPrefix = true;
       },
       std::nullopt, network, "http://10.1.2.3:3000/portal"},
      {"override host with owner slug",
       [](config::Config& c) {
         c.HostConfig.GatewayHostname = "gw.test";
         c.HostConfig.DisableOrgSlugPrefix = true;
       },
       std::nullopt, network, "http://acme.gw.test/portal"},
      {"host names, recorded domain",
       [](config::Config& c) {
         c.HostConfig.EnableHostNames = true;
         c.HostConfig.GenerateHTTPS = true;
       },
       "portal.acme.test:8443", network, "https://portal.acme.test:8443/portal"},
      {"host names, empty recorded domain, hostname with port",
       [](config::Config& c) {
         // The port in Hostname is cut off and ListenPort takes its place: 9999 gives way to 3000.
         c.ListenPort = 3000;
         c.HostConfig.EnableHostNames = true;
         c.HostConfig.Hostname = "dash.test:9999";
       },
       "", network, "http://dash.test:3000/5f5e100000000000000000aa/portal"},
      {"host names, not recorded",
       [](config::Config& c) {
         // Hostname is set but not used: with nothing recorded the address source decides, and its
         // failure gives localhost.
         c.ListenPort = 3000;
         c.HostConfig.EnableHostNames = true;
         c.HostConfig.Hostname = "dash.test";
       },
       std::nullopt, no_network, "http://localhost:3000/5f5e100000000000000000aa/portal"},
  };
  for (const auto& c : cases) {
    Set(c.edit);
    EXPECT_EQ(GetPortalURL(kOrg, c.recorded, "/portal", c.ip), c.want) << c.name;
  }
}

TEST(ExternalIP, IsADottedIPv4AddressOutsideLoopback) {
  auto ip = GetExternalIP();
  // The test may run on a machine without a network, so a failure is accepted, but with this
  // message alone.
  if (!ip) {
    EXPECT_EQ(ip.error().message, "are you connected to the network?");
    return;
  }
  in_addr a;
  ASSERT_EQ(inet_pton(AF_INET, ip->c_str(), &a), 1) << *ip;
  EXPECT_NE(ip->rfind("127.", 0), 0u) << *ip;
}

}  // namespace
}  // namespace orv::dashboard::web

namespace orv::dashboard::web {
namespace {

TEST(PortalUrlFromRoutes, UsesTheDomainAndRootPathOfTheRouteBuild) {
  config::SetGlobal([](config::Config& c) {
    c = config::Config();
    c.ListenPort = 3000;
    c.HostConfig.EnableHostNames = true;
    c.HostConfig.Hostname = "dash.test";
    c.HostConfig.PortalRootPath = "/portal";
  });
  web::RouteEnvironment env;
  env.registry = std::make_shared<web::Registry>();
  env.organisations = [] {
    return std::vector<web::OrganisationDomain>{{"5f5e100000000000000000aa", "p.acme.test:8443"},
                                                {"5f5e100000000000000000bb", ""}};
  };
  // The environment has to be set before GenerateRoutes, whose result the one-argument
  // GetPortalURL reads.
  web::SetRouteEnvironment(env);
  web::GenerateRoutes();
  // Port 8443 comes with the recorded domain; ListenPort 3000 is not added.
  EXPECT_EQ(GetPortalURL({"5f5e100000000000000000aa", "acme", true, "p.acme.test:8443"}),
            "http://p.acme.test:8443/portal");
  // The Hostname in the result proves that the build recorded an empty domain for this
  // organisation; without a record the machine's address would stand there.
  EXPECT_EQ(GetPortalURL({"5f5e100000000000000000bb", "", false, ""}),
            "http://dash.test:3000/5f5e100000000000000000bb/portal");
  // A plain TEST has no TearDown, so the environment and the settings are reset by hand for later
  // tests.
  web::SetRouteEnvironment({});
  config::SetGlobal([](config::Config& c) { c = config::Config(); });
}

}  // namespace
}  // namespace orv::dashboard::web
