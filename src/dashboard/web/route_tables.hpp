#pragma once
// The route tables of the dashboard's HTTP surfaces: paths, the names of their handlers and
// middleware, the audit action names and the permission groups. The handlers themselves are
// registered by name by the subsystems that build them (Registry); a route whose handler is
// not registered is not mounted.
#include <span>
#include <string_view>

namespace orv::dashboard::web {

// A route of the management API, below "/api".
struct ApiRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;           // the handler's name
  std::string_view internal_handler;  // broker profile routes: the in-process broker's handler
  std::string_view action;            // audit action name; empty: registered without a wrapper
  // The permission group that decides the full path; empty: no group, administrators only.
  std::string_view group;
};
std::span<const ApiRoute> ManagementApiRoutes();
// True for the six identity-broker profile routes, mounted only with the broker on.
bool IsBrokerProfileRoute(const ApiRoute& route);

// A route of the admin API, below "/admin".
struct AdminRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  std::string_view action;
};
std::span<const AdminRoute> AdminApiRoutes();

// A dashboard page on the master router (the health check is added apart: its path is a
// setting).
struct PageRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  int csrf_group;  // 0: master chain only; 1: password-reset sub-router; 2: index and login
};
std::span<const PageRoute> DashboardPageRoutes();

// The node API: full path and the guard middleware of its sub-router.
struct NodeRoute {
  std::string_view method;
  std::string_view prefix;  // "/register" or "/system"
  std::string_view path;
  std::string_view handler;
  std::string_view guard;
};
std::span<const NodeRoute> NodeApiRoutes();

// The single sign-on callbacks below "/auth" (in-process broker only).
struct SsoRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
};
std::span<const SsoRoute> SsoCallbackRoutes();

// Where a portal route hangs (prefixes as the portal mount decides).
enum class PortalMount {
  kApiPublic,     // "/api/public" sub-router of the given router, no middleware of its own
  kPortalForms,   // portal, then CSRFMiddleware and PortalNoAuthorisationChecker
  kMemberForms,   // developer area, then CSRFMiddleware
  kPortal,        // portal
  kCatalogue,     // portal "/apis", then PortalCatalogueLoginOnlyMiddleware
  kOAuthClients,  // portal "/oauth-clients", then CSRFMiddleware and PortalAuthorisationChecker
  kMember,        // developer area
};
struct PortalRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  PortalMount mount;
};
std::span<const PortalRoute> PortalRoutes();

// Middleware chains by name, in order.
std::span<const std::string_view> PortalChain();  // after the given router's own middleware
std::span<const std::string_view> MemberChain();

}  // namespace orv::dashboard::web
