#pragma once
// The OAuth storage of an API on this node, as its endpoints, its bearer-token step, the control
// API and the key-space synchronisation of a worker node all reach it: clients, codes and
// grants in the node's store (over the RPC link on a worker node, else the node's Redis), the
// client token lists in the node's Redis, the tokens' key sessions where the API's key check
// reads them.
//
//   auto storage = OAuthStorageFor(*api->stores, *api->spec->Definition);
#include <memory>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"

namespace orv::gatewaylib::middleware {

std::shared_ptr<oauth::RedisOsinStorage> OAuthStorageFor(const NodeStores& stores,
                                                         const apidef::APIDefinition& definition);

}  // namespace orv::gatewaylib::middleware
