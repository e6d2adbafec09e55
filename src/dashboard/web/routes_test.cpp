/*
 * Drives the published routes through ServedRoutes, as the listener does, and checks which chain
 * and handler a request reaches. The fixture registers tracing middleware and handlers that answer
 * with their names, and builds the routes from the dashboard's own tables; Serve turns a request
 * into an Answer with status, body, headers and middleware trace. Configure only changes the
 * global settings, so a test must call GenerateRoutes or Build afterwards, and Build also hands
 * over a replaced registry. Environment and settings are process-wide, and TearDown resets both.
 */
#include "dashboard/web/routes.hpp"

#include <gtest/gtest.h>

#include "config/global.hpp"
#include "dashboard/route_tables/route_tables.hpp"

namespace orv::dashboard::web {
namespace {

// Every middleware notes its name in "X-Trace"; every handler answers its name and params.
router::Middleware Tracer(std::string name) {
  // The name is added before next(), so the values of "X-Trace" stand in the order in which the
  // steps began. It is captured by value because the step outlives this call.
  return [name](router::Exchange& ex, const router::Next& next) {
    ex.response.Header().Add("X-Trace", name);
    next();
  };
}
// The body shows what the handler was given: its name, then the path parameters, then the audit
// action when there is one, as in "GetAPIDetail apiId=abc action=Get API".
template <class Ctx>
HandlerOf<Ctx> Named(std::string name) {
  return [name](Ctx& ctx) {
    std::string out = name;
    for (const auto& p : ctx.Request().params) out += " " + p.name + "=" + p.value;
    if (!ctx.Value("audit_action").empty())
      out += " action=" + std::string(ctx.Value("audit_action"));
    ctx.Response().Write(out);
  };
}

// Holds a single file; for any other path Open gives nullopt, and the request goes on to the
// routes.
class MemoryFiles : public http::FileSource {
 public:
  std::optional<http::File> Open(std::string_view path) const override {
    if (path == "/assets/app.js")
      return http::File{"/assets/app.js", std::make_shared<const std::string>("var x;"),
                        1597841094};
    return std::nullopt;
  }
};

struct Answer {
  int status;
  std::string body;
  http::Headers headers;
  std::vector<std::string_view> trace;
};

Answer Serve(std::string method, std::string path, std::string host = "dash.test") {
  http::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.headers.Set("Host", host);
  http::Response res;
  ServedRoutes()(req, res);
  Answer a{res.Written() ? res.Status() : 200, std::string(res.Body()), res.SentHeaders(), {}};
  // The trace holds views, so it is read from the answer's own headers and not from res, which
  // ends with this function.
  a.trace = a.headers.Values("X-Trace");
  return a;
}

class RoutesTest : public ::testing::Test {
 protected:
  // Registers the guards under the names the route tables use; a guard left out would leave its
  // routes unmounted. Handlers are added only for some of the routes, and Build comes last because
  // mounting looks the names up.
  void SetUp() override {
    Configure([](config::Config&) {});
    registry_ = std::make_shared<Registry>();
    for (const char* m :
         {"APIAuthorisationRequired", "VerifyRequestOwnership", "CSRFAPIMiddleware",
          "InstrumentationMW", "AdminAuthRequired", "CSRFMiddleware", "ValidOrvIDRequired",
          "ValidOrvIDTokenRequired", "PortalOrgIdGetter", "PortalMenuGetter", "UserDataSetter",
          "PortalConfigSetter", "PortalAuthorisationChecker", "PortalInactiveUserChecker",
          "PortalNoAuthorisationChecker", "PortalCatalogueLoginOnlyMiddleware"}) {
      registry_->AddMiddleware(m, Tracer(m));
    }
    registry_->AddHandler<APIContext>("GetAPIList", Named<APIContext>("GetAPIList"));
    registry_->AddHandler<APIContext>("GetAPIDetail", Named<APIContext>("GetAPIDetail"));
    registry_->AddHandler<APIContext>("GetDummyAPI", Named<APIContext>("GetDummyAPI"));
    registry_->AddHandler<APIContext>("GetProfiles", Named<APIContext>("GetProfiles"));
    registry_->AddHandler<APIContext>("internalOibGetProfiles", Named<APIContext>("internal"));
    registry_->AddHandler<AdminContext>("GetOrganisations",
                                        Named<AdminContext>("GetOrganisations"));
    registry_->AddHandler<Context>("LoginHandler", Named<Context>("LoginHandler"));
    registry_->AddHandler<OrvClientContext>("Ping", Named<OrvClientContext>("Ping"));
    registry_->AddHandler<PortalContext>("PortalHomePageHandler", Named<PortalContext>("Home"));
    registry_->AddHandler<PortalContext>("PortalDeveloperHomePageHandler",
                                         Named<PortalContext>("DeveloperHome"));
    registry_->AddHandler<PortalContext>("PortalPageHandler", Named<PortalContext>("Page"));
    // The wrapper writes its entry before it calls the router, so "AuditHandler" comes first in
    // the traces and shows that the whole router is wrapped, 404s included.
    registry_->SetRouterWrapper([](const router::Router& inner) {
      return [&inner](http::Request& req, http::Response& res) {
        res.Header().Add("X-Trace", "AuditHandler");
        inner.Serve(req, res);
      };
    });
    Build();
  }
  // Replacing the environment also drops the organisations callback, which captures this fixture
  // and must not be called once it is gone.
  void TearDown() override {
    SetRouteEnvironment({});
    config::SetGlobal([](config::Config& c) { c = config::Config(); });
  }
  // Starts from a default configuration each time, so the edits of an earlier call do not carry
  // over: a test that needs two settings together must make both in one edit.
  void Configure(const std::function<void(config::Config&)>& edit) {
    config::SetGlobal([&](config::Config& c) {
      c = config::Config();
      c.NotificationsListenPort = 5000;
      edit(c);
    });
  }
  // Hands over registry_ as it is now, which is why a test that replaces the registry calls this
  // and not just GenerateRoutes. The callback reads organisations_ at build time, so a later
  // change to it needs only another build.
  void Build() {
    RouteEnvironment env;
    env.registry = registry_;
    env.tables = route_tables::DashboardRouteTables();
    env.webclient_files = std::make_shared<MemoryFiles>();
    env.organisations = [this] { return organisations_; };
    SetRouteEnvironment(env);
    GenerateRoutes();
  }
  std::shared_ptr<Registry> registry_;
  std::vector<OrganisationDomain> organisations_;
};

TEST_F(RoutesTest, HealthCheckAnswersAtItsSettingWithTheMasterHeaders) {
  // Without the portal, whose organisation-path mount would take any one-segment path.
  registry_ = std::make_shared<Registry>();
  registry_->SetRouterWrapper([](const router::Router& inner) {
    return [&inner](http::Request& req, http::Response& res) {
      res.Header().Add("X-Trace", "AuditHandler");
      inner.Serve(req, res);
    };
  });
  Build();
  auto a = Serve("GET", "/hello");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"status": "ok"})");
  EXPECT_EQ(a.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(a.headers.Get("Strict-Transport-Security"), "max-age=63072000; includeSubDomains");
  EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store, no-cache, private");
  EXPECT_FALSE(a.headers.Has("Content-Type"));
  EXPECT_EQ(a.trace, std::vector<std::string_view>{"AuditHandler"});

  Configure([](config::Config& c) { c.HealthCheckEndpointName = "status"; });
  GenerateRoutes();  // a rebuild is served at once
  EXPECT_EQ(Serve("GET", "/status").body, R"({"status": "ok"})");
  auto old = Serve("GET", "/hello");
  EXPECT_EQ(old.status, 404);
  EXPECT_EQ(old.headers.Get("X-Frame-Options"), "DENY");  // 404s carry the security headers
}

TEST_F(RoutesTest, StaticFilesGetSecurityButNotNoCacheHeaders) {
  auto a = Serve("GET", "/assets/app.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "var x;");
  EXPECT_EQ(a.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_FALSE(a.headers.Has("Cache-Control"));
}

TEST_F(RoutesTest, ManagementApiChainRunsInOrderAndNamesTheAction) {
  auto a = Serve("GET", "/api/apis/");
  EXPECT_EQ(a.body, "GetAPIList");
  EXPECT_EQ(a.trace, (std::vector<std::string_view>{"AuditHandler", "APIAuthorisationRequired",
                                                    "CSRFAPIMiddleware", "InstrumentationMW"}));
  EXPECT_EQ(Serve("GET", "/api/apis/new").body, "GetDummyAPI");
  EXPECT_EQ(Serve("GET", "/api/apis/abc").body, "GetAPIDetail apiId=abc");

  Configure([](config::Config& c) {
    // With both settings on, the ownership step appears between authentication and CSRF, and the
    // handler sees the action name of its table row, which the answers above lack.
    c.EnableOwnership = true;
    c.Audit.Enabled = true;
  });
  GenerateRoutes();
  auto b = Serve("GET", "/api/apis/abc");
  EXPECT_EQ(b.body, "GetAPIDetail apiId=abc action=Get API");
  EXPECT_EQ(b.trace, (std::vector<std::string_view>{"AuditHandler", "APIAuthorisationRequired",
                                                    "VerifyRequestOwnership", "CSRFAPIMiddleware",
                                                    "InstrumentationMW"}));
}

// A handler's I/O-thread check comes with its route's marks only while nothing of the chain
// may wait after the session read: neither ownership checks nor the audit log on. A handler
// marked never-blocking has a check that always says yes.
TEST_F(RoutesTest, AHandlersCheckComesWithItsRouteOnlyWhileTheChainNeverWaits) {
  // The two checks differ in what they say: the one of GetAPIList gives a non-null answer, the one
  // of GetAPIDetail gives null. GetDummyAPI has none, so three settings and three routes make nine
  // cases.
  registry_->MarkNeverBlocks("GetAPIList");
  registry_->SetIoThreadCheck("GetAPIDetail",
                              [](const http::Request&, const UserSession&) { return nullptr; });
  struct Case {
    std::string what;
    std::function<void(config::Config&)> edit;
    bool checked;
  } cases[] = {
      {"plain", [](config::Config&) {}, true},
      {"ownership", [](config::Config& c) { c.EnableOwnership = true; }, false},
      {"audit", [](config::Config& c) { c.Audit.Enabled = true; }, false},
  };
  for (const Case& c : cases) {
    Configure(c.edit);
    Build();
    struct Route {
      std::string path;
      bool has_check;
      bool says_yes;
    };
    for (const Route& route : {Route{"/api/apis/", true, true}, Route{"/api/apis/abc", true, false},
                               Route{"/api/apis/new", false, false}}) {
      http::Request req;
      req.method = "GET";
      req.path = route.path;
      req.headers.Set("Host", "dash.test");
      // MarksOf only looks the route up and runs nothing of it. The pointers in the marks stay
      // usable because the published build is kept until the next Build.
      const RouteMarks marks = DashRouter()->MarksOf(req);
      EXPECT_EQ(marks.flags, kReadsSession) << c.what << " " << route.path;
      ASSERT_EQ(marks.io_thread_check != nullptr, c.checked && route.has_check)
          << c.what << " " << route.path;
      if (marks.io_thread_check) {
        EXPECT_EQ((*marks.io_thread_check)(req, UserSession{}) != nullptr, route.says_yes)
            << route.path;
      }
    }
  }
}

// A portal page's check comes with its route's marks (the portal generation read first) on
// every portal mount, only while the audit log is off; pages without a check have none.
TEST_F(RoutesTest, APortalPagesCheckComesWithItsRouteOnlyWhileTheAuditLogIsOff) {
  registry_->SetPortalPageCheck(
      "PortalHomePageHandler",
      [](const http::Request&, const services::Generation&) -> std::shared_ptr<const http::Prepared> {
        return std::make_shared<const http::Prepared>();
      });
  // org1 gets a router of its own on portal.test; org2 has no domain, so its portal is on
  // dash.test below "/:OrgId". Both kinds of mount are thus covered.
  organisations_ = {{"org1", "portal.test"}, {"org2", ""}};
  for (const bool audit : {false, true}) {
    Configure([audit](config::Config& c) {
      c.HostConfig.EnableHostNames = true;
      c.HostConfig.Hostname = "dash.test";
      c.Audit.Enabled = audit;
    });
    Build();
    struct Page {
      std::string host;
      std::string path;
      bool has_check;
    };
    // The home page has the check on both hosts. Member pages are mounted without marks in any
    // case, and "/about/" reaches the page handler, for which no check is registered; both must
    // give flags of 0.
    for (const Page& page : {Page{"dash.test", "/org2/", true}, Page{"portal.test", "/", true},
                             Page{"dash.test", "/org2/member/", false},
                             Page{"portal.test", "/about/", false}}) {
      SCOPED_TRACE(page.host + page.path + (audit ? " audited" : ""));
      http::Request req;
      req.method = "GET";
      req.path = page.path;
      req.headers.Set("Host", page.host);
      const RouteMarks marks = DashRouter()->MarksOf(req);
      const bool checked = page.has_check && !audit;
      EXPECT_EQ(marks.flags, checked ? kReadsPortalGeneration : 0u);
      ASSERT_EQ(marks.portal_page_check != nullptr, checked);
      EXPECT_EQ(marks.io_thread_check, nullptr);
      if (checked) {
        EXPECT_NE((*marks.portal_page_check)(req, services::Generation{}), nullptr);
      }
    }
  }
}

TEST_F(RoutesTest, AChainWithoutItsGuardMountsNothing) {
  auto guarded = std::make_shared<Registry>(*registry_);
  registry_ = std::make_shared<Registry>();
  registry_->AddHandler<APIContext>("GetAPIList", Named<APIContext>("GetAPIList"));
  registry_->AddHandler<AdminContext>("GetOrganisations", Named<AdminContext>("GetOrganisations"));
  // The timing step is registered without the guards: it is optional, so its presence must not get
  // the API mounted without authentication and CSRF.
  registry_->AddMiddleware("InstrumentationMW", Tracer("InstrumentationMW"));
  Build();
  EXPECT_EQ(Serve("GET", "/api/apis/").status, 404);
  EXPECT_EQ(Serve("GET", "/admin/organisations/").status, 404);
  registry_ = guarded;
  Build();
  auto admin = Serve("GET", "/admin/organisations");
  EXPECT_EQ(admin.body, "GetOrganisations");
  EXPECT_EQ(admin.trace, (std::vector<std::string_view>{"AuditHandler", "AdminAuthRequired"}));
  EXPECT_EQ(Serve("GET", "/register/ping").trace,
            (std::vector<std::string_view>{"AuditHandler", "ValidOrvIDRequired"}));
  // The login page belongs to a page sub-router, whose only traced step is the CSRF guard.
  auto login = Serve("POST", "/login");
  EXPECT_EQ(login.body, "LoginHandler");
  EXPECT_EQ(login.trace, (std::vector<std::string_view>{"AuditHandler", "CSRFMiddleware"}));
}

TEST_F(RoutesTest, IdentityBrokerRoutesFollowTheSettings) {
  // Off: the profile paths are the router's 404, and no authentication runs.
  auto off = Serve("GET", "/api/oib/profiles");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.trace, std::vector<std::string_view>{"AuditHandler"});

  // With the host's connection string and secret set the broker counts as external, and the
  // profile routes get the plain handler of their table row, not the in-process one.
  Configure([](config::Config& c) {
    c.OIB.Enabled = true;
    c.OIB.Host.ConnectionString = "http://broker.test";
    c.OIB.Host.Secret = "s";
  });
  GenerateRoutes();
  EXPECT_EQ(Serve("GET", "/api/oib/profiles").body, "GetProfiles");

  // In-process broker that starts: its handlers and the callback routes.
  Configure([](config::Config& c) { c.OIB.Enabled = true; });
  RouteEnvironment env;
  env.registry = registry_;
  env.tables = route_tables::DashboardRouteTables();
  // The value 7 is never read; what counts is that the build carries this same pointer.
  auto broker = std::make_shared<const int>(7);
  env.init_internal_oib = [broker] { return Result<std::shared_ptr<const void>>(broker); };
  SetRouteEnvironment(env);
  GenerateRoutes();
  EXPECT_EQ(Serve("GET", "/api/oib/profiles").body, "internal");
  EXPECT_EQ(DashRouter()->broker(), broker);

  // One that fails to start: back to the proxy handlers.
  env.init_internal_oib = [] {
    return Result<std::shared_ptr<const void>>(std::unexpected(Error("no store")));
  };
  SetRouteEnvironment(env);
  GenerateRoutes();
  EXPECT_EQ(Serve("GET", "/api/oib/profiles").body, "GetProfiles");
  // A failed start leaves no broker on the new build, and the one of the earlier build is not
  // carried over.
  EXPECT_EQ(DashRouter()->broker(), nullptr);
}

TEST_F(RoutesTest, HostNamesRouteCustomDomainsAndStrictMatching) {
  // The port tells the two maps apart: the lookup by host drops ":8080", while the map by
  // organisation keeps it.
  organisations_ = {{"org1", "portal.test:8080"}, {"org2", ""}};
  Configure([](config::Config& c) {
    c.HostConfig.EnableHostNames = true;
    c.HostConfig.Hostname = "dash.test";
    c.HostConfig.PortalDomains = {{"other.test", "org3"}};
  });
  Build();
  EXPECT_EQ(*PortalMatchDomains(),
            (DomainMap{{"", "org2"}, {"other.test", "org3"}, {"portal.test", "org1"}}));
  EXPECT_EQ(*DomainsMatchOrg(),
            (DomainMap{{"org1", "portal.test:8080"}, {"org2", ""}, {"org3", "other.test"}}));
  // The custom domain's own router: its portal at the root, no dashboard routes.
  auto home = Serve("GET", "/", "portal.test");
  // The body has no OrgId because the paths of a custom domain carry no organisation segment;
  // further down the same handler on dash.test reports org9.
  EXPECT_EQ(home.body, "Home");
  EXPECT_EQ(home.trace,
            (std::vector<std::string_view>{"AuditHandler", "PortalOrgIdGetter", "PortalMenuGetter",
                                           "UserDataSetter", "PortalConfigSetter"}));
  EXPECT_EQ(Serve("GET", "/hello", "portal.test").body, "Page pageSlug=hello");
  // The empty domain mounts the portal on the dashboard's host under the organisation id.
  EXPECT_EQ(Serve("GET", "/org9/", "dash.test").body, "Home OrgId=org9");
  EXPECT_EQ(Serve("GET", "/hello", "dash.test").body, R"({"status": "ok"})");
  // Not strict: an unknown host reaches the master router.
  EXPECT_EQ(Serve("GET", "/hello", "unknown.test").status, 200);

  // The configured portal domain is gone with the reset, but organisations_ still applies, as the
  // environment is unchanged. With the catch-all left out, the unknown host that got 200 above now
  // gets 404, while the dashboard's own host still answers.
  Configure([](config::Config& c) {
    c.HostConfig.EnableHostNames = true;
    c.HostConfig.Hostname = "dash.test";
    c.HostConfig.UseStrict = true;
  });
  GenerateRoutes();
  EXPECT_EQ(Serve("GET", "/hello", "unknown.test").status, 404);
  EXPECT_EQ(Serve("GET", "/hello", "dash.test").status, 200);

  // Host names off: no custom-domain routers and empty maps.
  Configure([](config::Config&) {});
  GenerateRoutes();
  EXPECT_TRUE(PortalMatchDomains()->empty());
  EXPECT_TRUE(DomainsMatchOrg()->empty());
  EXPECT_EQ(Serve("GET", "/", "portal.test").status, 404);  // "/" is the index page (absent)
}

TEST_F(RoutesTest, PortalMountsByRootPath) {
  // Host names stay off here, so both mounts go on the master router: "/:OrgId/portal" with the
  // organisation segment and "/portal" without it.
  Configure([](config::Config& c) {
    c.HostConfig.PortalRootPath = "/portal";
    c.HostConfig.DisableOrgSlugPrefix = true;
  });
  GenerateRoutes();
  EXPECT_EQ(Serve("GET", "/org1/portal/").body, "Home OrgId=org1");
  EXPECT_EQ(Serve("GET", "/portal").body, "Home");
  auto member = Serve("GET", "/portal/member");
  EXPECT_EQ(member.body, "DeveloperHome");
  // The member chain stands alone: were it below the portal's, PortalOrgIdGetter and others would
  // appear twice.
  EXPECT_EQ(member.trace,
            (std::vector<std::string_view>{"AuditHandler", "PortalOrgIdGetter", "PortalMenuGetter",
                                           "PortalAuthorisationChecker", "UserDataSetter",
                                           "PortalInactiveUserChecker", "PortalConfigSetter"}));
  EXPECT_EQ(Serve("GET", "/portal/about").body, "Page pageSlug=about");

  // "=" with an empty root path mounts nothing.
  Configure([](config::Config& c) { c.HostConfig.PortalRootPath = std::string("/"); });
  router::Router r;
  // The call is made directly on a fresh router, so the 404 can only mean that the portal mounted
  // nothing.
  GeneratePortalRoutes(r, "=", *registry_, route_tables::DashboardRouteTables(), *config::Global());
  http::Request req;
  req.method = "GET";
  req.path = "/";
  http::Response res;
  r.Serve(req, res);
  EXPECT_EQ(res.Status(), 404);
}

TEST(PortalBasePath, OnlyASingleSlashCountsAsNone) {
  config::Config c;
  // A longer path keeps its trailing slash: "/portal/" comes back as it went in, and only "/"
  // becomes empty.
  for (auto [in, out] : {std::pair{"/", ""}, {"", ""}, {"/portal/", "/portal/"}, {"/p", "/p"}}) {
    c.HostConfig.PortalRootPath = in;
    EXPECT_EQ(GetPortalBasePath(c), out) << in;
  }
}

}  // namespace
}  // namespace orv::dashboard::web
