/*
 * Checks that the registry built at start holds each name the route tables refer to, and that a
 * name registered twice fails the build. UnaccountedNames compares tables with a registry and
 * returns what is missing. It is run on the shipped tables, where the result must be empty, and on
 * a small made-up set with known gaps, which shows that the check can fail.
 */
#include "dashboard/startup/registrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/web/route_tables.hpp"

namespace orv::dashboard::startup {
namespace {

using web::AdminContext;
using web::APIContext;
using web::Context;
using web::OrvClientContext;
using web::PortalContext;
using web::Registry;
namespace router = platform::router;

// Every handler and guard name of `tables` that `registry` lacks (for the context its route
// serves), once each, as "handler X" or "guard X".
std::set<std::string> UnaccountedNames(const web::RouteTables& tables, const Registry& registry) {
  std::set<std::string> missing;
  // The pointer argument only lets the compiler deduce Ctx; callers pass null and it is never
  // read. An empty name means that the route names no handler, so it is skipped.
  auto handler = [&]<class Ctx>(std::string_view name, Ctx*) {
    if (!name.empty() && !registry.FindHandler<Ctx>(name))
      missing.insert("handler " + std::string(name));
  };
  auto guard = [&](std::string_view name) {
    if (!name.empty() && !registry.FindMiddleware(name))
      missing.insert("guard " + std::string(name));
  };
  // An API route can name two handlers, and both are looked up for APIContext.
  for (const auto& r : tables.api) {
    handler(r.handler, static_cast<APIContext*>(nullptr));
    handler(r.internal_handler, static_cast<APIContext*>(nullptr));
  }
  for (const auto& r : tables.admin) handler(r.handler, static_cast<AdminContext*>(nullptr));
  for (const auto& r : tables.pages) handler(r.handler, static_cast<Context*>(nullptr));
  for (const auto& r : tables.sso) handler(r.handler, static_cast<Context*>(nullptr));
  for (const auto& r : tables.node) {
    handler(r.handler, static_cast<OrvClientContext*>(nullptr));
    guard(r.guard);
  }
  for (const auto& r : tables.portal) {
    // Portal routes are split by mount: those under kApiPublic are served with an APIContext, the
    // others with a PortalContext. Looking in the wrong one would report a registered handler as
    // missing.
    if (r.mount == web::PortalMount::kApiPublic) {
      handler(r.handler, static_cast<APIContext*>(nullptr));
    } else {
      handler(r.handler, static_cast<PortalContext*>(nullptr));
    }
  }
  for (auto name : tables.portal_chain) guard(name);
  for (auto name : tables.member_chain) guard(name);
  const auto& g = tables.guards;
  // These guards are named one by one, so a new field in tables.guards is checked only once it is
  // added to this list.
  for (auto name : {g.api_auth, g.api_ownership, g.api_csrf, g.api_timing, g.admin_auth, g.csrf,
                    g.portal_forms, g.portal_catalogue, g.portal_oauth_clients}) {
    guard(name);
  }
  return missing;
}

// On a failed build this records the failure and returns an empty registry, so that callers can
// dereference the result without a check.
std::shared_ptr<Registry> ShippedRegistry() {
  auto registry = BuildRegistry();
  EXPECT_TRUE(registry) << registry.error().message;
  return registry ? *registry : std::make_shared<Registry>();
}

// The expectation sits inside ShippedRegistry, so building the registry is the whole test.
TEST(Registrations, NoNameIsRegisteredTwice) { ShippedRegistry(); }

TEST(Registrations, ANameRegisteredTwiceFailsTheBuildNamingIt) {
  // Registers the full set first, so that the extra CSRFMiddleware collides with the one already
  // there.
  auto registry = BuildRegistry([](Registry& r) {
    RegisterRouteImplementations(r);
    r.AddMiddleware("CSRFMiddleware", [](router::Exchange&, const router::Next& next) { next(); });
  });
  ASSERT_FALSE(registry);
  EXPECT_EQ(registry.error().message,
            R"(route registry: middleware "CSRFMiddleware" registered twice)");
}

TEST(Registrations, EveryNameOfTheRouteTablesIsRegistered) {
  auto registry = ShippedRegistry();
  EXPECT_EQ(UnaccountedNames(route_tables::DashboardRouteTables(), *registry), std::set<std::string>{});
}

TEST(Registrations, TheCoverageCheckFindsAnUnregisteredName) {
  // Of the three API names only "Registered" is added to the registry below, so "Typo" and "Later"
  // must be reported.
  constexpr web::ApiRoute api[] = {{"GET", "/a", "Registered", "", "", ""},
                                   {"GET", "/b", "Typo", "", "", ""},
                                   {"GET", "/c", "Later", "", "", ""}};
  constexpr web::AdminRoute admin[] = {{"GET", "/a", "Registered", ""}};
  constexpr std::string_view chain[] = {"Guard", "MissingGuard"};
  // Tables and guards that are not set here stay empty and add nothing to the result. "Guard" is
  // used in the chain and as api_auth, and is found both times.
  web::RouteTables tables{.api = api, .admin = admin, .portal_chain = chain};
  tables.guards.api_auth = "Guard";
  Registry registry;
  registry.AddHandler<APIContext>("Registered", [](APIContext&) {});
  registry.AddMiddleware("Guard", [](router::Exchange&, const router::Next& next) { next(); });
  // "Registered" serves the management API only: the admin route lacks it.
  EXPECT_EQ(UnaccountedNames(tables, registry),
            (std::set<std::string>{"guard MissingGuard", "handler Later", "handler Registered",
                                   "handler Typo"}));
}

}  // namespace
}  // namespace orv::dashboard::startup
