/*
 * Checks the heartbeat at two levels. The table test calls BuildHeartbeat directly with a fixed
 * time and a stand-alone address source, so that the whole JSON text can be compared. The loop
 * test runs StartZeroConfHeartbeat on its own thread and reads what arrives on the cluster
 * channel, unpacking first the Notification and then the payload inside it.
 */
#include "dashboard/gatewaylink/heartbeat.hpp"

#include <gtest/gtest.h>

#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using testing::ChannelRecorder;
using testing::LinkTest;

TEST_F(LinkTest, HeartbeatNamesTheConfiguredAddress) {
  struct Case {
    std::string name;
    std::string hostname;
    ExternalIPSource external_ip;
    std::string expected;
  };
  // The first row supplies both a host name and an external address, which shows that the
  // configured name wins.
  const std::vector<Case> cases = {
      {"configured host name", "dash.example.com", [] { return Result<std::string>("10.0.0.5"); },
       "dash.example.com"},
      {"external address", "", [] { return Result<std::string>("10.0.0.5"); }, "10.0.0.5"},
      {"nothing found", "", [] { return Result<std::string>(Fail("no interface")); }, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config conf;
    conf.HostConfig.Hostname = c.hostname;
    conf.ListenPort = 3000;
    conf.HttpServerOptions.UseSSL = true;
    auto beat = BuildHeartbeat(conf, 1700000000, c.external_ip);
    EXPECT_EQ(record::ToJson(beat), R"({"DashboardConfig":{"Hostname":")" + c.expected +
                                        R"(","Port":3000,"UseTLS":true},"TimeStamp":1700000000})");
  }
  // Of the three rows only "nothing found" has neither name nor address, so this log line comes
  // from that one.
  EXPECT_TRUE(
      log_->Contains("Could not identify hostname or external IP address for heartbeat, please "
                     "specify a hostname!"));
}

TEST_F(LinkTest, HeartbeatBeatsAtOnceUntilStopped) {
  Configure([](config::Config& c) {
    c.HostConfig.Hostname = std::string("h");
    c.ListenPort = 3000;
  });
  MainNotifier().SetPrivateKeyPath("");
  // The recorder has to subscribe before the thread starts: Redis pub/sub keeps nothing for late
  // subscribers, and the immediate first beat could be missed.
  ChannelRecorder channel(redis_, std::string(kClusterChannel));
  {
    std::jthread beats([](std::stop_token stop) {
      StartZeroConfHeartbeat(stop, [] { return Result<std::string>(Fail("none")); });
    });
    channel.WaitFor(1);
  }  // stopped and joined here, well before a second period ends
  auto messages = channel.Settled();
  // At least one, not exactly one, since a slow run may fit in another beat.
  ASSERT_GE(messages.size(), 1u);
  Notification beat;
  ASSERT_TRUE(record::FromJson(messages[0], beat));
  EXPECT_EQ(beat.Command, kNoticeDashboardZeroConf);
  DashboardConfigPayload payload;
  ASSERT_TRUE(record::FromJson(beat.Payload, payload));
  EXPECT_EQ(payload.DashboardConfig.Hostname, "h");
  EXPECT_EQ(payload.DashboardConfig.Port, 3000);
  EXPECT_FALSE(payload.DashboardConfig.UseTLS);
  EXPECT_EQ(beat.Signature, "");
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
