// The sentinel client against a real master, replica and sentinel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::redis {
namespace {

using namespace std::chrono_literals;
using test_support::RedisSentinelSet;

// One set for the suite: the fail-over test runs last because it kills the master.
class Failover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = new RedisSentinelSet({.redis = {.password = "data-pw"}}); }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  static Options ClientOptions() {
    Options options;
    // A sentinel that is down comes first: the next one answers.
    options.addrs = {"127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort())};
    for (const auto& a : set_->sentinel_addresses()) options.addrs.push_back(a);
    options.master_name = set_->master_name();
    options.password = "data-pw";
    options.dial_timeout = 500ms;
    options.read_timeout = 500ms;
    return options;
  }

  static RedisSentinelSet* set_;
};
RedisSentinelSet* Failover::set_ = nullptr;

TEST_F(Failover, FindsTheMasterThroughTheSentinels) {
  auto client = NewFailoverClient(ClientOptions());
  EXPECT_EQ(client->kind(), Client::Kind::Sentinel);
  auto set = client->Do({"SET", "where", "master"});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set_->master().Command({"GET", "where"}), "master");
  auto tx = client->Transaction({{"INCR", "n"}, {"INCR", "n"}});
  ASSERT_TRUE(tx) << tx.error().message;
  EXPECT_EQ((*tx)[1].integer, 2);
}

TEST_F(Failover, UnknownMasterNameIsAClearError) {
  Options options = ClientOptions();
  options.master_name = "no-such-master";
  auto reply = NewFailoverClient(options)->Do({"PING"});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("no-such-master"), std::string::npos)
      << reply.error().message;
}

TEST_F(Failover, FollowsTheMasterAcrossAFailOver) {
  auto client = NewFailoverClient(ClientOptions());
  ASSERT_TRUE(client->Do({"SET", "before", "1"}));
  auto replicated = client->Do({"WAIT", "1", "2000"});
  ASSERT_TRUE(replicated) << replicated.error().message;
  ASSERT_EQ(replicated->integer, 1);
  auto sub = client->Subscribe({"events"});
  ASSERT_TRUE(sub);
  ASSERT_EQ((*sub)->Receive()->kind, Message::Kind::Subscribe);

  const std::string promoted = set_->FailOver();
  EXPECT_EQ(promoted, set_->replica().address());

  // The subscription lived on the old master: it ends with an error, not silence.
  auto lost = (*sub)->Receive();
  EXPECT_FALSE(lost);

  // Calls may fail while the change settles; the client must reach the new master soon.
  Result<Reply> written = Fail("not tried");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    written = client->Do({"SET", "after", "2"});
    if (written) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(set_->replica().Command({"GET", "after"}), "2");
  EXPECT_EQ(set_->replica().Command({"GET", "before"}), "1");  // replicated before the switch
}

}  // namespace
}  // namespace orv::platform::redis
