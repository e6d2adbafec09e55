/*
 * Checks which storage sections yield pipelined connection parameters and what those carry.
 */
#include "gatewaylib/storage/redis_slots.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::storage {
namespace {

TEST(PipelinedParams, OnlyForOnePlainNode) {
  config::StorageOptionsConf conf;
  conf.Host = "redis.internal";
  conf.Password = "pw";
  conf.Database = 2;
  conf.Timeout = 7;
  auto params = PipelinedParamsFor(conf);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->address, "redis.internal:6379");
  EXPECT_EQ(params->password, "pw");
  EXPECT_EQ(params->db, 2);
  EXPECT_EQ(params->read_timeout, std::chrono::seconds(7));
  // Host is still set, so this shows that Addrs outranks it and that the first entry is taken.
  conf.Addrs = {"10.0.0.1:7000", "10.0.0.2:7000"};
  EXPECT_EQ(PipelinedParamsFor(conf)->address, "10.0.0.1:7000");

  // Member pointers switch on one setting at a time in a fresh copy, so each refusal is due to
  // that setting alone.
  for (auto blocking :
       {&config::StorageOptionsConf::EnableCluster, &config::StorageOptionsConf::UseSSL}) {
    config::StorageOptionsConf other = conf;
    other.*blocking = true;
    EXPECT_FALSE(PipelinedParamsFor(other));
  }
  config::StorageOptionsConf sentinel = conf;
  sentinel.MasterName = "mymaster";
  EXPECT_FALSE(PipelinedParamsFor(sentinel));
}

}  // namespace
}  // namespace orv::gatewaylib::storage
