/*
 * Builds the server's HTTP front as one Routes object and swaps it in whole for the one being
 * served. GenerateRoutes copies the route environment, sets up the master router's chain, mounts
 * the pages, the node, management and admin APIs and the portals, and then publishes the domain
 * maps and the routes through the process-wide State. Guarded surfaces get their guards first, and
 * a missing guard leaves their routes out. Requests enter through ServedRoutes, which loads the
 * latest build each time. SetRouteEnvironment has to run before GenerateRoutes, or the route
 * tables are empty.
 */
#include "dashboard/web/routes.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include "config/global.hpp"
#include "dashboard/web/headers_middleware.hpp"
#include "dashboard/web/health.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/domain.hpp"
#include "lib/snapshot/latest.hpp"

namespace orv::dashboard::web {
namespace {


log::Entry Log() { return log::Shared().WithField("prefix", "dashboard"); }

// Process-wide state shared by the builder and the request threads. env_mu guards env only; the
// two maps are atomics that start out empty rather than null, so they can be read before the first
// build.
struct Published {
  std::mutex env_mu;
  RouteEnvironment env;
  // Read by every request, on every I/O thread: each thread keeps its own handle.
  snapshot::Latest<Routes> routes;
  std::atomic<std::shared_ptr<const DomainMap>> portal_match{std::make_shared<const DomainMap>()};
  std::atomic<std::shared_ptr<const DomainMap>> domains_match{std::make_shared<const DomainMap>()};
};

Published& State() {
  static Published state;
  return state;
}

std::string JoinPath(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

// Adds the named middleware in order; false (and nothing added) when one is not registered:
// a chain that lacks a guard mounts no routes rather than mounting them unguarded.
bool UseAll(router::Router& r, const Registry& registry, std::span<const std::string_view> names) {
  // Looking every name up before the first Use is what keeps a failed call from leaving half a
  // chain on the router.
  std::vector<const router::Middleware*> found;
  for (auto name : names) {
    const auto* m = registry.FindMiddleware(name);
    if (!m) return false;
    found.push_back(m);
  }
  for (const auto* m : found) r.Use(*m);
  return true;
}

bool UseOne(router::Router& r, const Registry& registry, std::string_view name) {
  return UseAll(r, registry, std::span(&name, 1));
}

template <class Ctx>
void Mount(router::Router& r, std::string_view method, std::string_view path,
           const Registry& registry, std::string_view handler_name) {
  if (const auto* h = registry.FindHandler<Ctx>(handler_name)) {
    r.Handle(method, path, Handle<Ctx>(*h));
  }
}

// A portal page: with its handler's page check as its note while the answer is not written to
// the audit log (which may wait), so that it may be answered on the I/O thread.
void MountPortalPage(router::Router& r, std::string_view method, std::string_view path,
                     const Registry& registry, std::string_view handler_name) {
  const auto* h = registry.FindHandler<PortalContext>(handler_name);
  if (!h) return;
  router::RouteMarks marks;
  if (method == "GET" && !AuditOn()) {
    // The audit setting is read here, at build time, so turning the log on or off changes the
    // marks only after another build. The flag and the note are set together, which MarksOf relies
    // on when it casts the note.
    if (auto check = registry.PortalPageCheckOf(handler_name)) {
      marks = {.flags = kReadsPortalGeneration, .note = std::move(check)};
    }
  }
  r.Handle(method, path, Handle<PortalContext>(*h), std::move(marks));
}

router::Middleware RequestLoggerStep(const RouteEnvironment& env) {
  auto sink = env.request_log;
  if (!sink) sink = [](std::string_view line) { Log().Info(line); };
  return router::RequestLogger(std::move(sink));
}

// Mounts the management API and, when enabled, the identity broker's routes. An incomplete guard
// chain ends the whole function, so then the broker is not started and the callbacks below "/auth"
// are not mounted either.
void MountApi(Routes& routes, router::Router& master, const Registry& registry,
              const config::Config& conf, const RouteEnvironment& env) {
  // The /api chain: authentication, ownership (when on at build time), CSRF, timing.
  const RouteTables& tables = env.tables;
  auto& api = master.Sub("/api");
  std::vector<std::string_view> guards = {tables.guards.api_auth};
  if (conf.EnableOwnership) guards.push_back(tables.guards.api_ownership);
  guards.push_back(tables.guards.api_csrf);
  if (!UseAll(api, registry, guards)) return;
  if (const auto* timing = registry.FindMiddleware(tables.guards.api_timing)) api.Use(*timing);

  // Every route here reads the session first; a route whose handler's check says so may then
  // be answered on the I/O thread, unless a step of the chain reads the store (ownership) or
  // the answer is written to the audit log.
  const bool chain_never_blocks = !conf.EnableOwnership && !AuditOn();
  auto mount = [&](const ApiRoute& route, std::string_view handler_name) {
    const auto* h = registry.FindHandler<APIContext>(handler_name);
    if (!h) return;
    HandlerOf<APIContext> handler = *h;
    if (!route.action.empty())
      handler = ActionHandler(std::move(handler), std::string(route.action));
    router::RouteMarks marks{kReadsSession};
    // The note of every route with one is its handler's check (read back by MarksOf).
    if (chain_never_blocks) marks.note = registry.IoThreadCheckOf(handler_name);
    api.Handle(route.method, route.path, Handle<APIContext>(std::move(handler)), std::move(marks));
  };
  for (const auto& route : tables.api) {
    if (!IsBrokerProfileRoute(route)) mount(route, route.handler);
  }

  // Identity broker: its profile routes, and the callbacks of the in-process broker.
  if (!conf.OIB.Enabled) {
    Log().Info("Identity Broker is disabled");
    return;
  }
  // Stays false for an external broker and for an in-process one that is not available, fails to
  // start or yields null; the profile routes then use route.handler instead of
  // route.internal_handler.
  bool internal = false;
  if (conf.OibExternalHostIsPresent()) {
    Log().Info("Using External Identity Broker. Routes are loaded and available.");
  } else if (auto started = env.init_internal_oib
                                 ? env.init_internal_oib()
                                 : Result<std::shared_ptr<const void>>(nullptr);
             started && *started) {
    routes.set_broker(std::move(*started));
    auto& auth = master.Sub("/auth");
    for (const auto& route : tables.sso) {
      Mount<Context>(auth, route.method, route.path, registry, route.handler);
    }
    Log().Info("Using internal Identity Broker. Routes are loaded and available.");
    internal = true;
  }
  for (const auto& route : tables.api) {
    if (IsBrokerProfileRoute(route))
      mount(route, internal ? route.internal_handler : route.handler);
  }
}

void MountAdmin(router::Router& master, const Registry& registry, const RouteTables& tables) {
  auto& admin = master.Sub("/admin");
  if (!UseOne(admin, registry, tables.guards.admin_auth)) return;
  for (const auto& route : tables.admin) {
    const auto* h = registry.FindHandler<AdminContext>(route.handler);
    if (!h) continue;
    admin.Handle(route.method, route.path,
                 Handle<AdminContext>(ActionAdminHandler(*h, std::string(route.action))));
  }
}

}  // namespace

void Routes::Serve(http::Request& request, http::Response& response) const {
  outer_.Serve(request, response);
}

RouteMarks Routes::MarksOf(const http::Request& request, std::vector<http::PathParam>* params,
                           router::FoundRoute* found) const {
  const router::RouteMarks* marks = outer_.MarksOf(request, params, found);
  if (marks == nullptr) return {};
  // The note is stored without its type, so the flag decides the cast: MountPortalPage sets
  // kReadsPortalGeneration together with a PortalPageCheck, while the notes set by MountApi are
  // IoThreadCheck. A new kind of note needs a flag of its own, or it would be cast to the wrong
  // type.
  if ((marks->flags & kReadsPortalGeneration) != 0) {
    return {.flags = marks->flags,
            .portal_page_check = static_cast<const PortalPageCheck*>(marks->note.get())};
  }
  return {marks->flags, static_cast<const IoThreadCheck*>(marks->note.get())};
}

router::Router& Routes::NewRouter() {
  // Each router sits behind a unique_ptr, so the references handed out stay valid when the vector
  // grows; the handlers and the outer router go on using them for as long as the build lives.
  routers_.push_back(std::make_unique<router::Router>());
  return *routers_.back();
}

void SetRouteEnvironment(RouteEnvironment env) {
  auto& s = State();
  std::lock_guard lock(s.env_mu);
  s.env = std::move(env);
}

std::string GetPortalBasePath(const config::Config& conf) {
  // Turning "/" into nothing keeps the joined paths right: with "/" left in, "/:OrgId" plus the
  // root plus "/member" would be "/:OrgId//member".
  return conf.HostConfig.PortalRootPath == "/" ? std::string() : conf.HostConfig.PortalRootPath;
}

void GeneratePortalRoutes(router::Router& r, std::string_view domain, const Registry& registry,
                          const RouteTables& tables, const config::Config& conf) {
  std::string root = GetPortalBasePath(conf);
  if (domain == "=" && root.empty()) {
    Log().Error(
        "Although dashboard and portal are on the same domain, portal root path is empty "
        "string. It should be customized. i.e. /portal");
    return;
  }
  // With the root "/portal", an empty domain gives "/:OrgId/portal", while "=" and a custom domain
  // both give "/portal". Without a root, an empty domain gives "/:OrgId" and a custom domain the
  // empty prefix. The custom domain's name does not enter the paths.
  std::string portal_prefix = (domain.empty() ? "/:OrgId" : "") + root;
  auto& api_public = r.Sub("/api/public");
  auto& portal = r.Sub(portal_prefix);
  // The member area hangs off r rather than off portal, so it runs only its own chain and can be
  // mounted even when the portal's chain is incomplete.
  auto& member = r.Sub(portal_prefix + "/member");
  const RouteGuards& guards = tables.guards;
  bool portal_ok = UseAll(portal, registry, tables.portal_chain);
  bool member_ok = UseAll(member, registry, tables.member_chain);
  // An empty prefix makes a sub-router at the same path, so the form guards apply to the form
  // routes and not to the portal's other pages.
  auto& forms = portal.Sub("");
  auto& member_forms = member.Sub("");
  auto& catalogue = portal.Sub("/apis");
  auto& oauth = portal.Sub("/oauth-clients");
  bool forms_ok =
      portal_ok && UseAll(forms, registry, std::array{guards.csrf, guards.portal_forms});
  bool member_forms_ok = member_ok && UseOne(member_forms, registry, guards.csrf);
  bool catalogue_ok = portal_ok && UseOne(catalogue, registry, guards.portal_catalogue);
  bool oauth_ok =
      portal_ok && UseAll(oauth, registry, std::array{guards.csrf, guards.portal_oauth_clients});

  for (const auto& route : tables.portal) {
    switch (route.mount) {
      case PortalMount::kApiPublic:
        Mount<APIContext>(api_public, route.method, route.path, registry, route.handler);
        break;
      case PortalMount::kPortalForms:
        if (forms_ok)
          Mount<PortalContext>(forms, route.method, route.path, registry, route.handler);
        break;
      case PortalMount::kMemberForms:
        if (member_forms_ok) {
          Mount<PortalContext>(member_forms, route.method, route.path, registry, route.handler);
        }
        break;
      case PortalMount::kPortal:
        if (portal_ok) MountPortalPage(portal, route.method, route.path, registry, route.handler);
        break;
      case PortalMount::kCatalogue:
        if (catalogue_ok) {
          MountPortalPage(catalogue, route.method, route.path, registry, route.handler);
        }
        break;
      case PortalMount::kOAuthClients:
        if (oauth_ok)
          Mount<PortalContext>(oauth, route.method, route.path, registry, route.handler);
        break;
      case PortalMount::kMember:
        if (member_ok)
          Mount<PortalContext>(member, route.method, route.path, registry, route.handler);
        break;
    }
  }
}

std::shared_ptr<const Routes> GenerateRoutes() {
  auto conf = config::Global();
  RouteEnvironment env;
  {
    // The copy is taken under the lock and the build runs outside it, so the environment's
    // callbacks may take their time and a concurrent SetRouteEnvironment cannot change a build
    // half-way.
    std::lock_guard lock(State().env_mu);
    env = State().env;
  }
  auto registry = env.registry ? env.registry : std::make_shared<const Registry>();

  Log().Info("Loading routes...");
  auto routes = std::make_shared<Routes>();
  auto portal_match = std::make_shared<DomainMap>();
  auto domains_match = std::make_shared<DomainMap>();

  auto portal_static = router::StaticFiles(http::DiskFiles(JoinPath(conf->HomeDir, "portal")));
  std::shared_ptr<const http::FileSource> webclient = env.webclient_files;
  if (env.dev) {
    Log().Info("Using dev mode...");
    webclient = http::DiskFiles(JoinPath(conf->HomeDir, "webclient/app"));
  }

  // The master router and its chain; static files get the security headers but not the
  // no-cache ones.
  auto& master = routes->NewRouter();
  if (env.speed) master.Use(RequestLoggerStep(env));
  master.Use(SecureHeadersMiddleware);
  if (webclient) master.Use(router::StaticFiles(webclient));
  master.Use(portal_static);
  master.Use(DisableCacheMiddleware);

  const RouteTables& tables = env.tables;
  for (const auto& route : tables.pages) {
    if (route.csrf_group == 0)
      Mount<Context>(master, route.method, route.path, *registry, route.handler);
  }
  master.Get(HealthCheckPath(*conf), Handle<Context>(Healthcheck));
  // Groups 1 and 2 get separate sub-routers at the same prefix, each with its own CSRF step;
  // without that guard neither group is mounted.
  for (int group : {1, 2}) {
    auto& sub = master.Sub("/");
    if (!UseOne(sub, *registry, tables.guards.csrf)) continue;
    for (const auto& route : tables.pages) {
      if (route.csrf_group == group)
        Mount<Context>(sub, route.method, route.path, *registry, route.handler);
    }
  }

  for (std::string_view prefix : {"/register", "/system"}) {
    auto& node = master.Sub(prefix);
    // The last table row of a prefix names the guard for the whole sub-router, so rows that share
    // a prefix must share a guard.
    std::string_view guard;
    for (const auto& route : tables.node) {
      if (route.prefix == prefix) guard = route.guard;
    }
    if (!UseOne(node, *registry, guard)) continue;
    for (const auto& route : tables.node) {
      if (route.prefix == prefix) {
        Mount<OrvClientContext>(node, route.method, route.path, *registry, route.handler);
      }
    }
  }

  MountApi(*routes, master, *registry, *conf, env);
  MountAdmin(master, *registry, tables);
  if (env.setup_graphql) env.setup_graphql(routes->outer(), master);

  // Hosts and portals.
  const auto& host = conf->HostConfig;
  // The handler refers to the router without owning it, so it may be used only while the build
  // that owns the router is alive. The outer router it is added to lives in the same Routes, which
  // keeps the two together.
  auto wrap = [&](router::Router& r) -> http::Handler {
    if (registry->router_wrapper()) return registry->router_wrapper()(r);
    return [&r](http::Request& req, http::Response& res) { r.Serve(req, res); };
  };
  std::string dash_host = netaddr::CanonicalDomainHost(host.Hostname);
  http::Handler master_handler = wrap(master);
  bool catch_all = true;
  if (host.EnableHostNames) {
    if (!host.Hostname.empty()) {
      routes->outer().Add(host.Hostname, "/", master_handler, &master);
    }
    DomainMap working;
    if (env.organisations) {
      for (const auto& org : env.organisations()) {
        // For a cname "portal.test:8080" of org1, portal_match maps "portal.test" to "org1" and
        // domains_match maps "org1" to "portal.test:8080". Organisations without a cname share the
        // empty key, so the last of them stays.
        std::string domain = netaddr::CanonicalDomainHost(org.cname);
        (*portal_match)[domain] = org.id;
        (*domains_match)[org.id] = org.cname;
        working[domain] = org.id;
      }
    }
    // Configured domains are written after the organisations' own, so on the same domain or
    // organisation id the configuration wins.
    for (const auto& [configured, org_id] : host.PortalDomains) {
      const std::string domain = netaddr::CanonicalDomainHost(configured);
      (*portal_match)[domain] = org_id;
      (*domains_match)[org_id] = configured;
      working[domain] = org_id;
    }
    // An empty domain or the dashboard's own puts the portal on the master router below the
    // organisation id; any other domain gets a router of its own, with the portal but none of the
    // dashboard's routes.
    for (const auto& [domain, org_id] : working) {
      if (domain.empty() || domain == dash_host) {
        if (!host.Hostname.empty()) {
          Log().Info("Generating portal on the same domain as dashboard: " + dash_host);
        }
        GeneratePortalRoutes(master, "", *registry, tables, *conf);
        if (host.DisableOrgSlugPrefix) GeneratePortalRoutes(master, "=", *registry, tables, *conf);
        continue;
      }
      Log().Info("Generating portal on the custom domain: " + domain);
      auto& custom = routes->NewRouter();
      if (env.speed) custom.Use(RequestLoggerStep(env));
      custom.Use(portal_static);
      GeneratePortalRoutes(custom, domain, *registry, tables, *conf);
      routes->outer().Add(domain, "/", wrap(custom), &custom);
    }
    // Strict matching drops the catch-all, so a host that is neither the dashboard's nor a
    // portal's reaches no router and gets a 404.
    catch_all = !host.UseStrict;
  } else {
    if (!host.Hostname.empty()) {
      Log().Info("Generating portal on the same domain as dashboard: " + dash_host);
    }
    GeneratePortalRoutes(master, "", *registry, tables, *conf);
    if (host.DisableOrgSlugPrefix) GeneratePortalRoutes(master, "=", *registry, tables, *conf);
  }
  if (catch_all) routes->outer().Add("", "/", master_handler, &master);

  // Publish: the maps first, then the routes that read them.
  auto& s = State();
  // These are three separate stores: for a moment a caller can read the new maps while DashRouter
  // still gives the previous build.
  s.portal_match.store(std::move(portal_match));
  s.domains_match.store(std::move(domains_match));
  std::shared_ptr<const Routes> built = routes;
  s.routes.Store(built);
  return built;
}

http::Handler ServedRoutes() {
  return [](http::Request& request, http::Response& response) {
    // Loading per request lets the listener keep one handler across rebuilds, and the handle held
    // here keeps the build alive until the answer is done. Before the first build the answer is
    // 503.
    auto routes = State().routes.Load();
    if (!routes) {
      response.WriteHeader(503);
      return;
    }
    routes->Serve(request, response);
  };
}

std::shared_ptr<const Routes> DashRouter() { return State().routes.Load(); }
const Routes* BorrowDashRouter() { return State().routes.Borrow(); }
std::shared_ptr<const DomainMap> PortalMatchDomains() { return State().portal_match.load(); }
std::shared_ptr<const DomainMap> DomainsMatchOrg() { return State().domains_match.load(); }

}  // namespace orv::dashboard::web
