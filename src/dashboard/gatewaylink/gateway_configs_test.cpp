/*
 * Checks the path of a node's report from message to cache: the removal of secrets alone, then
 * signed messages given straight to the handler, then a listener thread fed through Redis. Report
 * builds the signed messages for the last two. The cache is process-wide and keeps its entries
 * between tests, so each test uses node names of its own.
 */
#include "dashboard/gatewaylink/gateway_configs.hpp"

#include <gtest/gtest.h>

#include "dashboard/gatewaylink/notification.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using record::Json;
using testing::LinkTest;
using namespace std::chrono_literals;

constexpr std::string_view kSecret = "node-secret";

// A node's report, signed as nodes sign it.
std::string Report(std::string_view node, std::string_view host, const Json& configuration,
                   std::string_view secret = kSecret,
                   std::string_view command = kNoticeGatewayConfigResponse) {
  // Serialised first and embedded as a string, because the signature covers the exact text of the
  // payload.
  std::string payload = record::DumpJson(Json{{"FromHostname", host},
                                              {"FromNodeID", node},
                                              {"Configuration", configuration},
                                              {"TimeStamp", 1700000000}});
  Json notice = {
      {"command", command},
      {"payload", payload},
      {"signature", secure::Sha256Hex(std::string(command) + payload + std::string(secret))},
      {"algorithm", 5}};
  return record::DumpJson(notice);
}

// Covers a secret name at the top, in a nested object and inside a list. Under "analytics_config"
// the "storage" member goes although it is a plain string, and its neighbour "type" stays.
TEST(SanitizeConfig, RemovesSecretsAtEveryDepth) {
  Json config = {{"secret", "s"},
                 {"node_secret", "n"},
                 {"storage", {{"password", "p"}}},
                 {"slave_options", {{"api_key", "k"}}},
                 {"auth_override", {{"x", 1}}},
                 {"listen_port", 8080},
                 {"analytics_config", {{"storage", "r"}, {"type", "mongo"}}},
                 {"apps", Json::array({{{"secret", "x"}, {"id", "a"}}})}};
  EXPECT_EQ(SanitizeConfig(config), (Json{{"listen_port", 8080},
                                          {"analytics_config", {{"type", "mongo"}}},
                                          {"apps", Json::array({{{"id", "a"}}})}}));
  // Null has no members to remove and must come back as null, not as an empty object.
  EXPECT_EQ(SanitizeConfig(Json()), Json());
  EXPECT_EQ(SanitizeConfig(Json::object()), Json::object());
}

class GatewayConfigsTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // The handler reads the secret from the global configuration, so it must match the one Report
    // signs with by default.
    Configure([](config::Config& c) { c.NodeSecret = std::string(kSecret); });
  }
};

TEST_F(GatewayConfigsTest, SignedReportsAreCachedWithoutSecrets) {
  HandleRedisClusterMsg(Report("x1", "h1", {{"listen_port", 8080}, {"secret", "s"}}));
  EXPECT_EQ(GlobalGatewayConfigs().Get("x1|h1"), Json({{"listen_port", 8080}}));
  // A second report replaces the first; nothing is merged.
  HandleRedisClusterMsg(Report("x1", "h1", {{"hostname", "gw"}}));
  // "listen_port" from the first report is gone, which shows replacement.
  EXPECT_EQ(GlobalGatewayConfigs().Get("x1|h1"), Json({{"hostname", "gw"}}));
  EXPECT_TRUE(log_->Contains("Got configuration for nodeID: x1|h1"));
}

TEST_F(GatewayConfigsTest, OtherMessagesLeaveTheCacheAlone) {
  // Earlier tests may have left entries, so the size is compared with this value and not with
  // zero.
  const std::size_t before = GlobalGatewayConfigs().Size();
  struct Case {
    std::string name;
    std::string message;
    std::string log;  // empty: ignored without a line
  };
  // Signed correctly over the text "not json", so it passes the signature check and fails only
  // when the payload is decoded.
  Json notice_with_bad_payload = {
      {"command", kNoticeGatewayConfigResponse},
      {"payload", "not json"},
      {"signature", secure::Sha256Hex(std::string(kNoticeGatewayConfigResponse) + "not json" +
                                      std::string(kSecret))}};
  const std::vector<Case> cases = {
      {"other secret", Report("x2", "h2", {{"a", 1}}, "guess"), ""},
      {"other command", Report("x3", "h3", {{"a", 1}}, kSecret, kApiUpdated), ""},
      {"not json", "{{{", "Unmarshalling message body failed, malformed: "},
      {"payload not json", record::DumpJson(notice_with_bad_payload),
       "Failed to decode response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandleRedisClusterMsg(c.message);
    if (!c.log.empty()) {
      EXPECT_TRUE(log_->Contains(c.log));
    }
  }
  EXPECT_EQ(GlobalGatewayConfigs().Size(), before);
  EXPECT_FALSE(GlobalGatewayConfigs().Get("x2|h2"));
  EXPECT_FALSE(GlobalGatewayConfigs().Get("x3|h3"));
  // The key a report with empty node and host names would get; finding it would mean an undecoded
  // payload had been stored.
  EXPECT_FALSE(GlobalGatewayConfigs().Get("|"));
}

TEST_F(GatewayConfigsTest, ListenerTakesReportsFromTheChannel) {
  std::jthread listener([](std::stop_token stop) { StartListeningToGatewayNotifications(stop); });
  // Publishing before the listener has subscribed would lose the messages, and the loop below
  // would run out its time.
  testing::ChannelRecorder::WaitForSubscribers(redis_, std::string(kClusterChannel), 1);
  // Sent first to show that a malformed message does not end the subscription.
  redis_.Command({"PUBLISH", std::string(kClusterChannel), "garbage"});
  redis_.Command({"PUBLISH", std::string(kClusterChannel), Report("x4", "h4", {{"a", 1}})});
  // The listener works on its own thread, so the result is polled for, up to ten seconds.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!GlobalGatewayConfigs().Get("x4|h4") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(GlobalGatewayConfigs().Get("x4|h4"), Json({{"a", 1}}));
  // Messages are handled in order, so once the report is cached the line about the earlier garbage
  // has been logged.
  EXPECT_TRUE(log_->Contains("Unmarshalling message body failed, malformed: "));
  listener.request_stop();
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
