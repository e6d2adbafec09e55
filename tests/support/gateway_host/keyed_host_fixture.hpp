#pragma once
// A gateway host that hashes keys, with a session manager over the host's Redis that writes
// key sessions as the management server does, and a Redis client for anything else a test
// writes there.
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {

class KeyedGatewayHost : public GatewayHost {
 protected:
  void SetUp() override {
    GatewayHost::SetUp();
    PatchConf({{"hash_keys", true}});
    gatewaylib::config::SetGlobal([](gatewaylib::config::Config& c) { c.HashKeys = true; });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    client_ = platform::redis::NewClient(options);
    keys_ = std::make_shared<gatewaylib::session::SessionManager>(
        std::make_shared<gatewaylib::storage::RedisCluster>(client_, "apikey-", true));
  }
  void TearDown() override { gatewaylib::config::SetGlobal(gatewaylib::config::Config{}); }

  std::shared_ptr<platform::redis::Client> client_;
  std::shared_ptr<gatewaylib::session::SessionManager> keys_;
};

}  // namespace orv::test_support
