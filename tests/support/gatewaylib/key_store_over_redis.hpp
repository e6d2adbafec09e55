#pragma once
// Node stores whose key sessions live in a test Redis, with the
// process's configuration and session cache reset.
#include <memory>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::test_support {

inline std::shared_ptr<gatewaylib::middleware::NodeStores> KeyStoresOver(const RedisServer& redis) {
  using namespace gatewaylib;
  config::SetGlobal(config::Config{});
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto store =
      std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "apikey-");
  auto stores = std::make_shared<middleware::NodeStores>();
  stores->keys = std::make_shared<session::SessionManager>(store);
  session::SessionCache().Flush();
  return stores;
}

}  // namespace orv::test_support
