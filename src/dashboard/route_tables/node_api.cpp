// The node API the gateways call: registration below "/register", the rest below "/system".
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/gatewaylink/api/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::NodeRoute;

// A row holds the method, the prefix, the path below it, the handler and the guard. The two
// "/register" rows name kValidOrvIDRequired and the four "/system" rows name
// kValidOrvIDTokenRequired, so moving a row to the other prefix means choosing its guard again
// too.
constexpr NodeRoute kNodeRoutes[] = {
    {"GET", "/register", "/node", gatewaylink::api::kRegisterNode,
     gatewaylink::api::kValidOrvIDRequired},
    {"GET", "/register", "/ping", gatewaylink::api::kPing, gatewaylink::api::kValidOrvIDRequired},
    {"DELETE", "/system", "/node", gatewaylink::api::kDeRegisterNode,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"GET", "/system", "/apis", gatewaylink::api::kGetLiveAPIs,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"GET", "/system", "/policies", gatewaylink::api::kGetLivePolicies,
     gatewaylink::api::kValidOrvIDTokenRequired},
    {"POST", "/system", "/key/quota_trigger", gatewaylink::api::kKeyQuotaNotification,
     gatewaylink::api::kValidOrvIDTokenRequired},
};

}  // namespace

// The span views an array with static storage, so DashboardRouteTables can keep it in its own
// static table.
std::span<const web::NodeRoute> NodeApiRoutes() { return kNodeRoutes; }

}  // namespace orv::dashboard::route_tables
