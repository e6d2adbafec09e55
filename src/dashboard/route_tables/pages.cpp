// The dashboard's own pages on the master router.
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/pages/route_names.hpp"
#include "dashboard/sso/api/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::PageRoute;

// A row carries a single method, so a handler that answers both GET and POST needs two rows, as
// "/bootstrap" and "/password_reset" have. The two rows of such a pair also carry the same last
// number.
constexpr PageRoute kPageRoutes[] = {
    {"GET", "/quelp", sso::api::kSSODashboardLoginHandler, 0},
    {"GET", "/logout", pages::kLogoutHandler, 0},
    {"POST", "/bootstrap", pages::kBootstrap, 0},
    {"GET", "/bootstrap", pages::kBootstrap, 0},
    {"GET", "/password_reset", pages::kPasswordResetHandler, 1},
    {"POST", "/password_reset", pages::kPasswordResetHandler, 1},
    {"GET", "/", pages::kShowIndex, 2},
    {"POST", "/login", pages::kLoginHandler, 2},
};

}  // namespace

std::span<const web::PageRoute> PageRoutes() { return kPageRoutes; }

}  // namespace orv::dashboard::route_tables
