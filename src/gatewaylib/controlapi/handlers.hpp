#pragma once
// The control API's route table: rows in the order they are tried.
#include <memory>
#include <vector>

#include "gatewaylib/controlapi/control_api.hpp"

namespace orv::gatewaylib::controlapi {

// The rows of a node; on an RPC node the rows of organisation keys, key policies, key
// creation, definition files, health, OAuth client writes, refresh tokens, caches and
// revocation are left out.
std::vector<RouteRow> RouteTable(std::shared_ptr<const NodeServices> services, bool rpc);

}  // namespace orv::gatewaylib::controlapi
