#pragma once
// The whole HTTP front of the server: the outer router that chooses by host, the master
// router of the dashboard's host with its chain, the sub-routers of every surface and the
// portal mounts. GenerateRoutes builds it from the route tables and the registered
// implementations and makes it the one the listener serves; a later build (admin reload, a
// portal domain change) replaces it whole, so new host routes and chains take effect at once.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "dashboard/web/registry.hpp"
#include "dashboard/web/route_tables.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/files.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::web {

// An organisation as the host routing sees it.
struct OrganisationDomain {
  std::string id;     // hex
  std::string cname;  // as stored, possibly with a port; may be empty
};

// What the route build takes from the rest of the server, set once at start.
struct RouteEnvironment {
  std::shared_ptr<const Registry> registry;
  // The routes to mount and the names of their handlers and guards; empty: none.
  RouteTables tables;
  bool dev = false;    // developer mode: the web client from home_dir
  bool speed = false;  // log every request with its duration
  // The web client's files outside developer mode (the embedded "webclient/dist" tree).
  std::shared_ptr<const http::FileSource> webclient_files;
  // Every organisation with its custom domain; absent: none.
  std::function<std::vector<OrganisationDomain>()> organisations;
  // Starts the in-process identity broker afresh and gives its state, which the build then
  // carries (Routes::broker): the broker and the routes its nested calls reach are published
  // together. Absent: not available.
  std::function<Result<std::shared_ptr<const void>>()> init_internal_oib;
  // Adds the GraphQL route to the master router (and its playground to the outer router).
  std::function<void(router::HostRouter& outer, router::Router& master)> setup_graphql;
  // Where the request logger writes (with `speed`); absent: the shared logger at info.
  std::function<void(std::string_view line)> request_log;
};

void SetRouteEnvironment(RouteEnvironment env);

// What a route's marks tell before the route runs.
// Behind the management API's session step: the caller's session is read first.
inline constexpr unsigned kReadsSession = 1;
// A portal page with a check (PortalPageCheck) while the audit log is off: the portal
// generation is read first.
inline constexpr unsigned kReadsPortalGeneration = 2;

struct RouteMarks {
  unsigned flags = 0;
  // Set when nothing of the route's chain waits on anything after the session read (neither
  // ownership checks nor the audit log are on) and its handler has a check: the handler's,
  // alive as long as the Routes it was found in (asked for every request by every I/O thread:
  // no use count is taken).
  const IoThreadCheck* io_thread_check = nullptr;
  // With kReadsPortalGeneration: the page's handler's check, alive as above.
  const PortalPageCheck* portal_page_check = nullptr;
};

// One build: the outer router and the routers it owns.
class Routes {
 public:
  void Serve(http::Request& request, http::Response& response) const;
  // The marks of the route the request would reach (none when it reaches none), and with
  // `params` given, the route's path parameters, as serving fills them.
  RouteMarks MarksOf(const http::Request& request,
                     std::vector<http::PathParam>* params = nullptr,
                     router::FoundRoute* found = nullptr) const;
  router::HostRouter& outer() { return outer_; }
  router::Router& NewRouter();
  // The in-process identity broker this build started; null when it runs none.
  const std::shared_ptr<const void>& broker() const { return broker_; }
  void set_broker(std::shared_ptr<const void> broker) { broker_ = std::move(broker); }

 private:
  router::HostRouter outer_;
  std::shared_ptr<const void> broker_;
  std::vector<std::unique_ptr<router::Router>> routers_;
};

// Builds the routes from the current configuration, publishes them (dashRouter, the portal
// domain maps) and makes them the ones the listener serves.
std::shared_ptr<const Routes> GenerateRoutes();

// What the listener serves: always the latest build.
http::Handler ServedRoutes();
// The latest build (for requests dispatched in-process); null before the first build.
std::shared_ptr<const Routes> DashRouter();
// The latest build lent without a use count taken, to be compared with a build already held:
// it may be let go of at this thread's next DashRouter or BorrowDashRouter.
const Routes* BorrowDashRouter();

using DomainMap = std::map<std::string, std::string, std::less<>>;
// Portal domain (host without port) to organisation id, from the latest build.
std::shared_ptr<const DomainMap> PortalMatchDomains();
// Organisation id to its domain as configured (port kept), from the latest build.
std::shared_ptr<const DomainMap> DomainsMatchOrg();

// host_config.portal_root_path, except that exactly "/" gives "".
std::string GetPortalBasePath(const config::Config& conf);

// Mounts the portal on `r`: `domain` empty for the organisation-path mount on the dashboard's
// host, "=" for the dashboard's host without the organisation segment, else a custom domain.
void GeneratePortalRoutes(router::Router& r, std::string_view domain, const Registry& registry,
                          const RouteTables& tables, const config::Config& conf);

}  // namespace orv::dashboard::web
