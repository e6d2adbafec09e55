#pragma once
// The shape of the route tables of the dashboard's HTTP surfaces: paths, the names of their
// handlers and middleware, the audit action names and the permission groups. The tables
// themselves (route_tables/) name the handlers the subsystems register (Registry); a route
// whose handler is not registered is not mounted.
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
// True for the six identity-broker profile routes, mounted only with the broker on.
inline bool IsBrokerProfileRoute(const ApiRoute& route) { return !route.internal_handler.empty(); }

// A route of the admin API, below "/admin".
struct AdminRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  std::string_view action;
};

// A dashboard page on the master router (the health check is added apart: its path is a
// setting).
struct PageRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  int csrf_group;  // 0: master chain only; 1: password-reset sub-router; 2: index and login
};

// The node API: full path and the guard middleware of its sub-router.
struct NodeRoute {
  std::string_view method;
  std::string_view prefix;  // "/register" or "/system"
  std::string_view path;
  std::string_view handler;
  std::string_view guard;
};

// The single sign-on callbacks below "/auth" (in-process broker only).
struct SsoRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
};

// Where a portal route hangs (prefixes as the portal mount decides).
enum class PortalMount {
  kApiPublic,     // "/api/public" sub-router of the given router, no middleware of its own
  kPortalForms,   // portal, then the guards csrf and portal_forms
  kMemberForms,   // developer area, then the guard csrf
  kPortal,        // portal
  kCatalogue,     // portal "/apis", then the guard portal_catalogue
  kOAuthClients,  // portal "/oauth-clients", then the guards csrf and portal_oauth_clients
  kMember,        // developer area
};
struct PortalRoute {
  std::string_view method;
  std::string_view path;
  std::string_view handler;
  PortalMount mount;
};

// The guards the route build places on the chains it makes (beside the portal chains of the
// tables).
struct RouteGuards {
  std::string_view api_auth;              // "/api": authentication first,
  std::string_view api_ownership;         // then the ownership check (with enable_ownership),
  std::string_view api_csrf;              // then CSRF,
  std::string_view api_timing;            // then request timing, when registered
  std::string_view admin_auth;            // "/admin"
  std::string_view csrf;                  // page sub-routers and portal forms
  std::string_view portal_forms;          // portal forms, after csrf
  std::string_view portal_catalogue;      // the portal's catalogue
  std::string_view portal_oauth_clients;  // the portal's OAuth clients, after csrf
};

struct RouteTables {
  std::span<const ApiRoute> api;
  std::span<const AdminRoute> admin;
  std::span<const PageRoute> pages;
  std::span<const NodeRoute> node;
  std::span<const SsoRoute> sso;
  std::span<const PortalRoute> portal;
  // Middleware chains by name, in order.
  std::span<const std::string_view> portal_chain;  // after the given router's own middleware
  std::span<const std::string_view> member_chain;
  RouteGuards guards;
};

}  // namespace orv::dashboard::web
