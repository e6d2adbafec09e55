/*
 * Assembles an API's OAuth storage from two handlers under one prefix and the session manager
 * KeysFor picks.
 */
#include "gatewaylib/middleware/oauth_storage.hpp"

#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::gatewaylib::middleware {

std::shared_ptr<oauth::RedisOsinStorage> OAuthStorageFor(const NodeStores& stores,
                                                         const apidef::APIDefinition& definition) {
  std::string prefix = oauth::StoragePrefix(definition.APIID);
  std::shared_ptr<storage::Handler> store = GlobalStorageHandler(stores, prefix, false);
  // The link is dialled now when it is not yet (at once when it is).
  store->Connect();
  // Without an RPC link both names share one handler. With one, the second becomes a separate
  // Redis handler, so the token lists stay in the node's Redis.
  std::shared_ptr<storage::Handler> redis_store = store;
  if (stores.rpc_store) {
    redis_store =
        std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(), prefix, false);
  }
  return std::make_shared<oauth::RedisOsinStorage>(std::move(store), std::move(redis_store),
                                                   definition.OrgID, KeysFor(definition, stores));
}

}  // namespace orv::gatewaylib::middleware
