/*
 * Builds the identity cache over a test Redis server and checks both the key it writes and the log
 * entries it leaves on a host's logger.
 */
#include "identitybroker/initializer/initializer.hpp"

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::identitybroker::initializer {
namespace {

TEST(Initializer, IdentityCacheUsesHandedClientAndHostLogger) {
  test_support::RedisServer server;
  platform::redis::Options options;
  options.addrs = {server.address()};
  orv::log::Logger host(orv::log::Format::Text);
  test_support::CapturedEntries on_host(host);
  // Set before the cache is built, because the entries looked for below are written during the
  // build.
  log::SetLogger(host);
  auto cache = CreateBackendFromRedisConn(platform::redis::NewClient(options),
                                          std::string(kIdentityCachePrefix));
  // `host` is a local held by address, so it is swapped out here, ahead of the ASSERT that could
  // end the test early.
  log::SetLogger(log::Own());
  ASSERT_TRUE(cache->SetKey("p1-u@github.com", "", std::string("tok")));
  // The prefix is joined to the key with no separator between them.
  EXPECT_EQ(server.Command({"GET", "identity-cachep1-u@github.com"}), "\"tok\"");
  bool initializing = false, set_db = false;
  for (const auto& r : on_host.Records()) {
    auto prefix = test_support::CapturedEntries::Field(r, "prefix");
    initializing |= r.message == "Initializing Identity Cache" && prefix == "OIB INITIALIZER";
    set_db |= r.message == "Set DB" && prefix == "OIB REDIS STORE";
  }
  EXPECT_TRUE(initializing);
  EXPECT_TRUE(set_db);
}

}  // namespace
}  // namespace orv::identitybroker::initializer
