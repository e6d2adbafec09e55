/*
 * Runs the manager against a Redis server, loopback sockets and an HTTP stub. The two checker
 * tests load a world from a JSON definition, give it to SetHostList, start the manager and then
 * wait for what its callbacks leave behind: log lines, Redis keys, analytics records or a webhook
 * call. A Port plays the upstream, and opening or closing it turns the check's result around. The
 * election and service discovery are tested by direct calls, with no loop running.
 */
#include "gatewaylib/node/uptime_manager.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fstream>

#include "lib/record/json_text.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/program.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::node {
namespace {

using namespace std::chrono_literals;

// Each call makes its own client, so two managers in one test are separate, as two nodes would be.
std::shared_ptr<storage::RedisSlots> ConnectionTo(const test_support::RedisServer& redis) {
  platform::redis::Options options;
  options.addrs = {redis.address()};
  return std::make_shared<storage::RedisSlots>(platform::redis::NewClient(options));
}

using record::Json;

// Needs /usr/bin/python3 with the msgpack module. A failed run is reported by EXPECT, so the
// caller still goes on with whatever the output parses to.
Json DecodeMsgPack(const std::string& bytes) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "/record.msgpack";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // Python opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
  auto run = test::RunProgram("/usr/bin/python3",
                              {"-c",
                               "import json, sys, msgpack\n"
                               "d = msgpack.unpackb(open(sys.argv[1], 'rb').read(), raw=False)\n"
                               "print(json.dumps(d))\n",
                               path});
  EXPECT_EQ(run.status, 0) << run.err;
  return record::ParseJsonOrDiscarded<Json>(run.out);
}

// Has no deadline: a condition that never comes true shows up as a hanging test, not as a failed
// expectation.
template <class F>
void PollUntil(F done) {
  while (!done()) std::this_thread::sleep_for(10ms);
}

// A loopback port that nothing listens on (until Listen).
class Port {
 public:
  // Binding to port 0 lets the system pick a free port, and getsockname reads back which one.
  // Bound but not listening, the port is kept from others while connections to it are refused.
  Port() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~Port() { close(fd_); }
  int port() const { return port_; }
  // No accept() is needed: the kernel completes the handshake for connections waiting in the
  // backlog, which is enough for a check that just connects.
  void Listen() { listen(fd_, 16); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(UptimeElection, OneNodePollsAndOthersTakeOverWhenItsKeyLapses) {
  test_support::RedisServer redis;
  HostCheckerManager first(ConnectionTo(redis), config::Config{});
  HostCheckerManager second(ConnectionTo(redis), config::Config{});
  ASSERT_NE(first.Id(), second.Id());
  EXPECT_TRUE(first.AmIPolling());
  EXPECT_FALSE(second.AmIPolling());
  // SET NX is refused here because the key exists, so this passes through the renewal script.
  EXPECT_TRUE(first.AmIPolling());  // renewed by its holder
  EXPECT_EQ(redis.Command({"GET", "PollerActiveInstanceID"}), first.Id());
  int ttl = std::stoi(redis.Command({"TTL", "PollerActiveInstanceID"}));
  // TTL answers -1 for a key without expiry and -2 for a missing key, so a positive value shows
  // that the life was set.
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 15);
  // Deleting the key has the effect of its lapse without the 15 s wait.
  redis.Command({"DEL", "PollerActiveInstanceID"});  // the holder stopped renewing
  EXPECT_TRUE(second.AmIPolling());
  // The roles are now swapped: the key holds the second id, so both the SET and the script turn
  // the first node away.
  EXPECT_FALSE(first.AmIPolling());
}

// A TCP test of a closed port: an uptime record (521, TCP error, no server error), the host
// down for the load balancer and "HostDown" fired; once the port answers, "HostUp".
TEST(UptimeManager, AClosedPortIsRecordedAndReportedDownThenUp) {
  test_support::RedisServer redis;
  Port port;
  std::string url = "tcp://127.0.0.1:" + std::to_string(port.port());
  config::Config conf;
  conf.UptimeTests.Config.EnableUptimeAnalytics = true;
  // One failed check is enough to report the host as down, and the checks are 1 s apart, which
  // keeps the test short.
  conf.UptimeTests.Config.FailureTriggerSampleSize = 1;
  conf.UptimeTests.Config.TimeWait = 1;
  auto definition = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(
      R"({"api_id": "u1", "org_id": "o1", "proxy": {"listen_path": "/u1/"},
          "event_handlers": {"events": {
            "HostDown": [{"handler_name": "eh_log_handler", "handler_meta": {"prefix": "uptime"}}],
            "HostUp": [{"handler_name": "eh_log_handler", "handler_meta": {"prefix": "uptime"}}]}},
          "uptime_tests": {"check_list": [{"url": ")" + url + R"(", "protocol": "tcp"}],
                           "config": {"expire_utime_after": 60}}})",
      *definition));
  auto world = loader::LoadApps(
      {definition}, nullptr,
      [](const auto&, const auto&) { return loader::ChainParts{}; },
      *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}}));
  ASSERT_TRUE(world->Find("u1"));

  test_support::LogCapture log;
  HostCheckerManager manager(ConnectionTo(redis), conf, {.election_every = 50ms});
  // Set before Start, so the first checker already has the test in its list.
  manager.SetHostList(world);
  manager.Start();
  PollUntil([&] { return log.Count("uptime:HostDown") == 1; });
  // The host enters the unhealthy set before the event is logged, so no further wait is needed.
  // The path differs from the checked URL, but host and port decide.
  EXPECT_TRUE(manager.HostDown(url + "/anything"));
  EXPECT_FALSE(manager.HostDown("http://127.0.0.1:1/"));
  // The key lives for interval times sample size, here 1 * 1 = 1 s, so it is read soon after the
  // event.
  EXPECT_EQ(redis.Command({"EXISTS", "PollerCheckerInstance:127.0.0.1:" + std::to_string(port.port())}),
            "1");
  PollUntil([&] { return redis.Command({"LLEN", "orv-uptime-analytics"}) != "0"; });
  // The record's map: 14 keys; ResponseCode 521 (uint16), TCPError true, ServerError false.
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto stored = platform::redis::NewClient(options)->Do({"LINDEX", "orv-uptime-analytics", "0"});
  ASSERT_TRUE(stored);
  const std::string& bytes = stored->str;
  // In MessagePack a small map starts with 0x80 plus its size, and 0x80 + 14 is 0x8e.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x8e);
  // 0xac opens a string of 12 characters and 0xcd a 16-bit number: 0x0209 is 2 * 256 + 9 = 521.
  EXPECT_NE(bytes.find("\xacResponseCode\xcd\x02\x09"), std::string::npos);
  EXPECT_NE(bytes.find("\xa8TCPError\xc3"), std::string::npos);
  EXPECT_NE(bytes.find("\xabServerError\xc2"), std::string::npos);
  // The literal is split after \xa5 because the "A" of APIID would otherwise be read as another
  // hex digit of the escape.
  EXPECT_NE(bytes.find("\xa5" "APIID\xa2u1\xa5OrgID\xa2o1"), std::string::npos);

  port.Listen();
  PollUntil([&] { return log.Count("uptime:HostUp") == 1; });
  EXPECT_FALSE(manager.HostDown(url));
  manager.Stop();
  EXPECT_FALSE(manager.Polling());
}

// A "tcp" API is compiled like any other: when its upstream stops answering, "HostDown" reaches
// its webhook, and its uptime records carry its organisation and expiry.
TEST(UptimeManager, ATcpApiWhoseUpstreamStopsFiresHostDownToItsWebhook) {
  test_support::RedisServer redis;
  test_support::HttpStub hook;
  test_support::TempDir dir;
  std::ofstream(dir.path() + "/hook.txt") << "{{.Type}}|{{.Meta.Message}}";
  // The webhook keeps its checksums in the process's Redis.
  auto shared = storage::RedisSlots::Shared();
  // These slots belong to the whole process, so the test must put them back at its end.
  shared->SetClients(ConnectionTo(redis)->Client(false), nullptr);
  shared->SetUp(true);
  auto upstream = std::make_unique<Port>();
  upstream->Listen();
  std::string url = "tcp://127.0.0.1:" + std::to_string(upstream->port());
  config::Config conf;
  conf.UptimeTests.Config.EnableUptimeAnalytics = true;
  conf.UptimeTests.Config.FailureTriggerSampleSize = 1;
  conf.UptimeTests.Config.TimeWait = 1;
  auto definition = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(
      R"({"api_id": "t1", "org_id": "o7", "protocol": "tcp", "listen_port": 7001,
          "proxy": {"target_url": ")" + url + R"("},
          "event_handlers": {"events": {"HostDown": [{"handler_name": "eh_web_hook_handler",
            "handler_meta": {"method": "post", "target_path": ")" + hook.url() + R"(/down",
                             "template_path": ")" + dir.path() + R"(/hook.txt",
                             "event_timeout": 0}}]}},
          "uptime_tests": {"check_list": [{"url": ")" + url + R"(", "protocol": "tcp"}],
                           "config": {"expire_utime_after": 3600}}})",
      *definition));
  auto world = loader::LoadApps(
      {definition}, nullptr,
      [](const auto&, const auto&) { return loader::ChainParts{}; },
      *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}}));
  ASSERT_EQ(world->Find("t1"), nullptr);  // no chain: served by the TCP proxy
  ASSERT_NE(world->ApiContextOf("t1"), nullptr);

  HostCheckerManager manager(ConnectionTo(redis), conf, {.election_every = 50ms});
  manager.SetHostList(world);
  manager.Start();
  // A first record proves that a check has run while the upstream was open. Without this wait, the
  // empty request list below would prove nothing.
  PollUntil([&] { return redis.Command({"LLEN", "orv-uptime-analytics"}) != "0"; });
  EXPECT_TRUE(hook.Requests().empty()) << "the upstream answers";
  // Destroying the Port closes its listening socket, so the next checks are refused.
  upstream.reset();  // the upstream stops
  PollUntil([&] { return !hook.Requests().empty(); });
  auto sent = hook.Requests();
  EXPECT_EQ(sent[0].Path(), "/down");
  EXPECT_EQ(sent[0].body, "HostDown|Uptime test failed");
  manager.Stop();

  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto stored = platform::redis::NewClient(options)->Do({"LINDEX", "orv-uptime-analytics", "0"});
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->str.find("\xa5" "APIID\xa2t1\xa5OrgID\xa2o7"), std::string::npos);
  // Decoded by an independent reader: times are [seconds, nanoseconds].
  Json record = DecodeMsgPack(stored->str);
  EXPECT_EQ(record["OrgID"], "o7") << record.dump();
  // Element 0 of each time is its seconds, so the difference is the definition's
  // expire_utime_after of 3600.
  EXPECT_EQ(record["ExpireAt"][0].get<std::int64_t>() - record["TimeStamp"][0].get<std::int64_t>(),
            3600);
  // Comes after manager.Stop(), which waits for running callbacks, so no webhook is still using
  // this client.
  shared->SetClients(nullptr, nullptr);
  shared->SetUp(false);
}

// Tests named by an API's service discovery: the first entry of its answer is the list of check
// objects; one that cannot be prepared is left out.
TEST(UptimeManager, TestsFromServiceDiscovery) {
  test_support::HttpStub discovery;
  record::Json checks = record::Json::array(
      {{{"url", "tcp://127.0.0.1:9"}, {"protocol", "tcp"}},
       {{"url", "http://127.0.0.1:8/health"}, {"body", "aGk="}},
       {{"url", "http://127.0.0.1:7/"}, {"body", "not base64!"}}});
  // The list is dumped twice, which makes "checks" a JSON string holding the list as text. That is
  // the form ListFromService decodes from the first entry.
  discovery.On("GET", "/hosts", {.body = record::DumpJson(record::Json{{"checks", record::DumpJson(checks)}})});
  discovery.On("GET", "/broken", {.body = R"({"checks": "not a list"})"});
  apidef::APIDefinition definition;
  definition.APIID = "sd";
  auto& settings = definition.UptimeTests.Config.ServiceDiscovery;
  settings.UseDiscoveryService = true;
  settings.DataPath = "checks";
  settings.QueryEndpoint = discovery.url() + "/hosts";
  test_support::LogCapture log;
  auto found = ListFromService(definition);
  ASSERT_TRUE(found) << found.error().message;
  // Two of the three checks remain: the third has a body that is not base64 and is skipped. The
  // second body, "aGk=", decodes to "hi".
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].MetaData.at("host_name"), "127.0.0.1:9");
  EXPECT_EQ((*found)[1].Body, "hi");
  EXPECT_EQ((*found)[1].MetaData.at("api_id"), "sd");
  EXPECT_EQ(log.Count("[HOST CHECKER MANAGER] failed to convert to HostData: Failed to load blob data: "), 1);

  // `settings` is a reference into the definition, so the next call queries the new endpoint.
  settings.QueryEndpoint = discovery.url() + "/broken";
  EXPECT_FALSE(ListFromService(definition));
  // Shows that the query itself worked and that it was the text "not a list" that failed to
  // decode.
  EXPECT_EQ(log.Count("[HOST CHECKER MANAGER] Decoder failed: "), 1);
}

}  // namespace
}  // namespace orv::gatewaylib::node
