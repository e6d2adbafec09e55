#pragma once
// Tests of the dashboard against one real Redis per suite, with the global configuration
// pointed at it.
#include <gtest/gtest.h>

#include <functional>

#include "config/global.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::services::testing {

class RedisConfigTest : public ::testing::Test {
 protected:
  // What a configuration change starts from.
  enum class Start { kDefaults, kCurrent };

  static void SetUpTestSuite() { redis_ = new test_support::RedisServer(); }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }

  static void FlushRedis() { redis_->Command({"FLUSHALL"}); }

  // Sets the global configuration: the defaults (or what it holds now), this suite's Redis,
  // then `edit`.
  static void ConfigureRedis(const std::function<void(config::Config&)>& edit,
                             Start start = Start::kDefaults) {
    int port = redis_->port();
    config::SetGlobal([&](config::Config& c) {
      if (start == Start::kDefaults) c = config::Config();
      c.RedisHost = "127.0.0.1";
      c.RedisPort = port;
      edit(c);
    });
  }

  // The same, then the shared connection opened on it.
  static void Configure(const std::function<void(config::Config&)>& edit) {
    ConfigureRedis(edit);
    RedisConn.Connect();
  }

  static inline test_support::RedisServer* redis_ = nullptr;
};

}  // namespace orv::dashboard::services::testing
