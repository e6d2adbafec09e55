// The single sign-on callbacks of the in-process identity broker, below "/auth".
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/route_tables/not_built.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::SsoRoute;

constexpr SsoRoute kSsoRoutes[] = {
    {"POST", "/:id/:provider", not_built::kHandleAuth},
    {"POST", "/:id/:provider/callback", not_built::kHandleAuthCallback},
    {"GET", "/:id/:provider", not_built::kHandleAuth},
    {"GET", "/:id/:provider/callback", not_built::kHandleAuthCallback},
};

}  // namespace

std::span<const web::SsoRoute> SsoBrokerRoutes() { return kSsoRoutes; }

}  // namespace orv::dashboard::route_tables
