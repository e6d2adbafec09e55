// "tcp" and "tls" APIs seen from outside: TLS ended by the node and routed by the name the
// client asks for, plain TCP with one service, PROXY headers taken off, the configuration
// errors that close a connection, services that follow reloads, and what the proxy applies to
// every connection (time limits, modifiers, byte-count reports).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/gateway_host/tls_edge_fixture.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

using platform::http::testing::RawSocket;

// Answers every piece it reads with `tag` and the piece.
LoopbackServer::Handler Tagged(std::string tag) {
  return [tag](ServerStream& stream) {
    char chunk[4096];
    long got;
    while ((got = stream.Read(chunk, sizeof chunk)) > 0) {
      if (!stream.WriteAll(tag + std::string(chunk, static_cast<std::size_t>(got)))) return;
    }
  };
}

// A service registry whose every answer names `host` ("node.value": "tcp://" + host), given
// once `release` (when there is one) is set.
LoopbackServer::Handler Registry(const std::string& host,
                                 const std::atomic<bool>* release = nullptr) {
  const std::string hosts = R"({"node": {"value": "tcp://)" + host + R"("}})";
  return [hosts, release](ServerStream& stream) {
    char chunk[4096];
    std::string request;
    long got;
    while (request.find("\r\n\r\n") == std::string::npos &&
           (got = stream.Read(chunk, sizeof chunk)) > 0) {
      request.append(chunk, static_cast<std::size_t>(got));
    }
    while (release && !*release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.WriteAll("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(hosts.size()) + "\r\nConnection: close\r\n\r\n" + hosts);
  };
}

class TcpEdgeHost : public TlsEdgeHost {
 protected:
  void SetUp() override {
    TlsEdgeHost::SetUp();
    ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"one.test", "two.test"}));
    PatchConf({{"http_server_options",
                {{"certificates",
                  {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}}},
               {"enable_custom_domains", true},
               {"disable_ports_whitelist", true}});
  }
  void WriteTcpApi(const std::string& id, int port, const std::string& protocol,
                   const std::string& domain, const std::string& target, Json extra = {}) {
    Json api = {{"listen_port", port},
                {"protocol", protocol},
                {"domain", domain},
                {"proxy", {{"target_url", target}}}};
    if (!extra.is_null()) api.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", api);
  }
  // What a TLS client asking for `name` gets back for "ping" (openssl s_client as the client).
  std::string OverTls(int port, const std::string& name) const {
    return Shell("(printf ping; sleep 1) | openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
                 std::to_string(port) + " -servername " + name)
        .out;
  }
  static std::string OverTcp(int port, const std::string& bytes, std::size_t want) {
    RawSocket sock(port);
    if (!sock.Send(bytes)) return "";
    return sock.ReadUntil([want](const std::string& got) { return got.size() >= want; },
                          std::chrono::seconds(5));
  }
  // A loopback port no other of this test's ports has.
  int FreshPort() {
    int port;
    do port = FreeLoopbackPort();
    while (!taken_.insert(port).second);
    return port;
  }
  // An API's service discovery through `registry` (hosts kept 60 s).
  static Json DiscoveredBy(const LoopbackServer& registry) {
    return {{"proxy", {{"service_discovery", {{"use_discovery_service", true},
                                              {"query_endpoint", "http://" + registry.address() + "/hosts"},
                                              {"data_path", "node.value"},
                                              {"cache_timeout", 60}}}}}};
  }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_path_).rdbuf();
    return text.str();
  }

  LoopbackServer one_{Tagged("one:")};
  LoopbackServer two_{Tagged("two:")};
  std::string log_path_ = dir_.path() + "/host.log";
  std::set<int> taken_;
};

TEST_F(TcpEdgeHost, TlsConnectionsGoToTheServiceOfTheirNameAndPlainOnesToTheOnlyService) {
  const int tls_port = FreeLoopbackPort();
  int tcp_port = FreeLoopbackPort();
  while (tcp_port == tls_port) tcp_port = FreeLoopbackPort();
  WriteTcpApi("t1", tls_port, "tls", "one.test", "tcp://" + one_.address());
  WriteTcpApi("t2", tls_port, "tls", "two.test", "tcp://" + two_.address());
  WriteTcpApi("plain", tcp_port, "tcp", "", two_.address());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  EXPECT_EQ(OverTls(tls_port, "one.test"), "one:ping");
  EXPECT_EQ(OverTls(tls_port, "two.test"), "two:ping");
  // Bad input: a name no service is for.
  EXPECT_EQ(OverTls(tls_port, "three.test"), "");
  EXPECT_NE(Log().find("Can't detect service based on provided SNI information: three.test"),
            std::string::npos);
  EXPECT_EQ(OverTcp(tcp_port, "ping", 8), "two:ping");

  // A reload swaps the services of the ports it keeps: no port is closed or opened.
  WriteTcpApi("plain", tcp_port, "tcp", "", "tcp://" + one_.address());
  ASSERT_NO_FATAL_FAILURE(ReloadAndWait(host));
  EXPECT_EQ(OverTcp(tcp_port, "ping", 8), "one:ping");
  EXPECT_EQ(Log().find("Found unused listener"), std::string::npos);
}

TEST_F(TcpEdgeHost, ConfigurationErrorsCloseTheConnection) {
  const int shared = FreeLoopbackPort();
  int odd = FreeLoopbackPort();
  while (odd == shared) odd = FreeLoopbackPort();
  WriteTcpApi("m1", shared, "tcp", "one.test", one_.address());
  WriteTcpApi("m2", shared, "tcp", "two.test", two_.address());
  WriteTcpApi("udp", odd, "tcp", "", "udp://" + one_.address());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  for (int port : {shared, odd}) {
    RawSocket sock(port);
    ASSERT_TRUE(sock.Send("ping"));
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5))) << port;
  }
  const std::string log = Log();
  for (const char* error : {"Running multiple services without TLS and SNI not supported",
                            "Unsupported protocol. Should be empty, `tcp` or `tls`"}) {
    EXPECT_NE(log.find(error), std::string::npos) << error << "\n" << log;
  }
  EXPECT_NE(log.find("Can't handle connection"), std::string::npos);
}

TEST_F(TcpEdgeHost, ProxyHeadersAreTakenOffBeforeTheBytesGoOn) {
  const int port = FreeLoopbackPort();
  WriteTcpApi("p", port, "tcp", "", one_.address(), {{"enable_proxy_protocol", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  const std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x33\x64\x07\x7f\x00\x00\x01\x9c\x40\x00\x50",
                       28);
  EXPECT_EQ(OverTcp(port, "PROXY TCP4 198.51.100.7 127.0.0.1 40000 80\r\nping", 8), "one:ping");
  EXPECT_EQ(OverTcp(port, v2 + "ping", 8), "one:ping");
  // Bad input: no header, or a v2 header whose length is wrong.
  const std::string wrong_length("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x04\xc6\x33\x64\x07", 20);
  for (const std::string& bad : {std::string("ping"), wrong_length + "ping"}) {
    RawSocket sock(port);
    ASSERT_TRUE(sock.Send(bad));
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5)));
  }
  EXPECT_EQ(OverTcp(port, "PROXY UNKNOWN\r\nping", 8), "one:ping");
}

TEST_F(TcpEdgeHost, ServiceDiscoveryAndLoadBalancingChooseWhereConnectionsGo) {
  LoopbackServer registry(Registry(one_.address()));
  const int ports[] = {FreshPort(), FreshPort(), FreshPort()};
  const std::string dead = "tcp://127.0.0.1:1";
  WriteTcpApi("discovered", ports[0], "tcp", "", dead,
              DiscoveredBy(registry));
  WriteTcpApi("balanced", ports[1], "tcp", "", dead,
              {{"proxy", {{"enable_load_balancing", true},
                          {"target_list", {"tcp://" + one_.address(), "tcp://" + two_.address()}}}}});
  // A "tls" API's targets read as tls://, not the network dialled: the API's own is taken.
  WriteTcpApi("mismatch", ports[2], "tls", "one.test", two_.address(),
              {{"proxy", {{"enable_load_balancing", true}, {"target_list", {one_.address()}}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  EXPECT_EQ(OverTcp(ports[0], "ping", 8), "one:ping");
  EXPECT_EQ(OverTcp(ports[0], "ping", 8), "one:ping");
  EXPECT_EQ(registry.Accepted(), 1) << "the registry's answer is kept";
  std::set<std::string> reached;
  for (int i = 0; i < 2; ++i) reached.insert(OverTcp(ports[1], "ping", 8));
  EXPECT_EQ(reached, (std::set<std::string>{"one:ping", "two:ping"}));
  EXPECT_EQ(OverTls(ports[2], "one.test"), "two:ping");
  EXPECT_NE(Log().find("[PROXY] [LOAD BALANCING] mis match scheme want:tcp got: tls"),
            std::string::npos);
}

// A connection whose service asks its registry waits for the answer on a worker: while the
// registry holds its answer, connections on every relay thread are served.
TEST_F(TcpEdgeHost, AConnectionWaitingOnItsRegistryHoldsNoRelayThread) {
  std::atomic<bool> release{false};
  LoopbackServer registry(Registry(one_.address(), &release));
  const int port = FreshPort();
  WriteTcpApi("near", port, "tls", "one.test", "tcp://" + one_.address());
  // Its registry's hosts read as tls://, not the network dialled: once the lookup is answered
  // the connection dials the API's own target.
  WriteTcpApi("far", port, "tls", "two.test", "tcp://" + two_.address(),
              DiscoveredBy(registry));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  const std::string at = " -connect 127.0.0.1:" + std::to_string(port);
  std::string far;
  std::thread waiting([&] {
    far = Shell("(printf ping; sleep 6) | openssl s_client -quiet -no_ign_eof" + at +
                " -servername two.test")
              .out;
  });
  for (int i = 0; i < 250 && registry.Accepted() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(registry.Accepted(), 1) << "the lookup is under way";
  // As many clients as the relay has threads, at least: one of them shares the waiting
  // connection's thread.
  const unsigned clients = std::max(2u, std::thread::hardware_concurrency());
  const std::string near =
      Shell("for i in $(seq " + std::to_string(clients) +
            "); do (printf ping; sleep 1) | timeout 5 openssl s_client -quiet -no_ign_eof" +
            at + " -servername one.test 2>/dev/null & done; wait")
          .out;
  EXPECT_EQ(near, [&] {
    std::string all;
    for (unsigned i = 0; i < clients; ++i) all += "one:ping";
    return all;
  }()) << "while the registry is held";
  release = true;
  waiting.join();
  EXPECT_EQ(far, "two:ping");
}

// A balanced API that checks its hosts against their uptime tests skips those whose tests fail;
// with every host down, the connection goes to the address its target names.
TEST_F(TcpEdgeHost, BalancedServicesSkipHostsWhoseUptimeTestsFail) {
  // Nothing listens on `dead`: its TCP uptime test fails at once.
  const std::string dead = "tcp://127.0.0.1:" + std::to_string(FreshPort());
  PatchConf({{"uptime_tests", {{"config", {{"failure_trigger_sample_size", 1}, {"time_wait", 1}}}}}});
  struct Case {
    std::string id;
    std::vector<std::string> hosts;
    std::string reached;
  };
  const std::vector<Case> cases = {
      {"one_down", {dead, "tcp://" + one_.address()}, "one:ping"},
      {"all_down", {dead}, "two:ping"},
  };
  std::vector<int> ports;
  for (const Case& c : cases) {
    const int port = FreshPort();
    ports.push_back(port);
    Json checks = Json::array();
    for (const auto& host : c.hosts) checks.push_back({{"url", host}, {"protocol", "tcp"}});
    WriteTcpApi(c.id, port, "tcp", "", "tcp://" + two_.address(),
                {{"proxy", {{"enable_load_balancing", true},
                            {"check_host_against_uptime_tests", true},
                            {"target_list", c.hosts}}},
                 {"uptime_tests", {{"check_list", checks}}}});
  }
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  // Once the balancer has found every host of "all_down" down, `dead` is known down.
  for (int i = 0; i < 100 && Log().find("all hosts are down, uptime tests are failing") ==
                                 std::string::npos; ++i) {
    (void)OverTcp(ports[1], "ping", 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(Log().find("[PROXY] [LOAD BALANCING] all hosts are down, uptime tests are failing"),
            std::string::npos)
      << Log();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int round = 0; round < 4; ++round) {
      EXPECT_EQ(OverTcp(ports[i], "ping", 8), cases[i].reached) << cases[i].id << " " << round;
    }
  }
}

// Sets an environment variable for the hosts a test starts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// The host's byte-count reports ("tcp stat <state> <in> <out>"): how many of each state, and
// the bytes in and out over all of them.
struct Reports {
  int open = 0, active = 0, closed = 0;
  long long in = 0, out = 0;
};
Reports ReportsIn(const std::string& log) {
  Reports reports;
  static const std::regex line("tcp stat (\\d) (\\d+) (\\d+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    const int state = std::stoi((*it)[1]);
    (state == 0 ? reports.active : state == 1 ? reports.open : reports.closed)++;
    reports.in += std::stoll((*it)[2]);
    reports.out += std::stoll((*it)[3]);
  }
  return reports;
}

TEST_F(TcpEdgeHost, ModifiersTimeLimitsAndByteCountsApplyToEveryConnection) {
  const int upper = FreeLoopbackPort();
  int plain = FreeLoopbackPort();
  while (plain == upper) plain = FreeLoopbackPort();
  WriteTcpApi("upper", upper, "tcp", "", one_.address());
  WriteTcpApi("plain", plain, "tcp", "", two_.address());
  ScopedEnv read_limit("ORV_HOST_TCP_READ_TIMEOUT_MS", "1000");
  ScopedEnv stats("ORV_HOST_TCP_STATS_MS", "200");
  ScopedEnv modifier("ORV_HOST_TCP_UPPER_API", "upper");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);

  // The request modifier of one service only; the answer comes back as the target wrote it.
  EXPECT_EQ(OverTcp(upper, "ping", 8), "one:PING");
  EXPECT_EQ(OverTcp(plain, "ping", 8), "two:ping");
  // A piece the modifier refuses closes the connection before anything reaches the target.
  {
    RawSocket sock(upper);
    ASSERT_TRUE(sock.Send("boom"));
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5)));
  }
  // A client that goes quiet is closed once a read has waited the read limit (kept to within
  // a quarter second).
  {
    RawSocket sock(plain);
    ASSERT_TRUE(sock.Send("ping"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sock.ReadUntil([](const std::string& got) { return got.size() >= 8; }), "two:ping");
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
  }
  // Every connection reported its opening and its end, the quiet one its bytes between; over
  // all reports, the bytes each way.
  Reports reports;
  for (int i = 0; i < 50 && (reports = ReportsIn(Log())).closed < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reports.open, 4);
  EXPECT_EQ(reports.closed, 4);
  EXPECT_GE(reports.active, 2);
  EXPECT_EQ(reports.in, 16);
  EXPECT_EQ(reports.out, 24);
  const std::string log = Log();
  for (const char* text : {"Closing connection", "refused piece", "read: timed out"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

TEST_F(TcpEdgeHost, ATargetThatStopsReadingIsGivenUpAfterTheWriteLimit) {
  std::atomic<bool> release{false};
  LoopbackServer deaf([&release](ServerStream&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  const int port = FreeLoopbackPort();
  WriteTcpApi("deaf", port, "tcp", "", deaf.address());
  ScopedEnv write_limit("ORV_HOST_TCP_WRITE_TIMEOUT_MS", "500");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  RawSocket sock(port);
  ASSERT_TRUE(sock.ok());
  const std::string piece(1 << 20, 'x');
  // Both ways' buffers fill; then the relay's write waits past its limit and both sides close.
  bool sent = true;
  int pieces = 0;
  for (; pieces < 256 && sent; ++pieces) sent = sock.Send(piece);
  EXPECT_FALSE(sent);
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5)));
  release = true;
  const std::string log = Log();
  EXPECT_NE(log.find("Failed to write to upstream socket"), std::string::npos) << log;
  EXPECT_NE(log.find("write: timed out"), std::string::npos) << log;
}

}  // namespace
}  // namespace orv::test_support
