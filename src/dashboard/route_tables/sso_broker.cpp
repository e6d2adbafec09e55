// The single sign-on callbacks of the in-process identity broker, below "/auth".
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/sso/api/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::SsoRoute;

constexpr SsoRoute kSsoRoutes[] = {
    {"POST", "/:id/:provider", sso::api::kHandleAuth},
    {"POST", "/:id/:provider/callback", sso::api::kHandleAuthCallback},
    {"GET", "/:id/:provider", sso::api::kHandleAuth},
    {"GET", "/:id/:provider/callback", sso::api::kHandleAuthCallback},
};

}  // namespace

std::span<const web::SsoRoute> SsoBrokerRoutes() { return kSsoRoutes; }

}  // namespace orv::dashboard::route_tables
