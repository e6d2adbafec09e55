#pragma once
// Each router's table, one file each (route_tables.cpp puts them together).
#include <span>
#include <string_view>

#include "dashboard/web/route_tables.hpp"

namespace orv::dashboard::route_tables {

// Each table in registration order.
std::span<const web::ApiRoute> ManagementApiRoutes();
std::span<const web::AdminRoute> AdminApiRoutes();
std::span<const web::NodeRoute> NodeApiRoutes();
std::span<const web::PortalRoute> PortalRoutes();
// The portal's middleware chains by name, in order: after the given router's own middleware,
// and the developer area's.
std::span<const std::string_view> PortalChain();
std::span<const std::string_view> MemberChain();
std::span<const web::SsoRoute> SsoBrokerRoutes();
std::span<const web::PageRoute> PageRoutes();

}  // namespace orv::dashboard::route_tables
