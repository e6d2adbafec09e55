/*
 * Tests single checks and the checker that repeats them, against real servers on the loopback
 * interface. The conversation tests vary what the server writes back and compare the error flag
 * with the response code. The HTTP tests use a small host whose status can be changed between
 * requests and which keeps the last request head. The checker tests run passes by hand to count
 * failures and recoveries, then let the loop run by itself once.
 */
#include "gatewaylib/uptime/check_host.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "gatewaylib/uptime/host_checker.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/gatewaylib/loopback_tls.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::uptime {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::ServerStream;

const std::string kProxyV1 = "PROXY TCP4 192.0.2.1 192.0.2.2 56324 443\r\n";
// The lengths 16 and 12 are given because the bytes contain NULs; without them the first string
// would end after 4 bytes.
const std::string kProxyV2 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16) +
                             std::string("\xc0\x00\x02\x01\xc0\x00\x02\x02\xdc\x04\x01\xbb", 12);

// Reads "ping", answers `header` + "pong".
LoopbackServer::Handler PingPong(std::string header) {
  // The header is captured by value, since the handler runs after PingPong has returned.
  return [header](ServerStream& s) {
    char ping[4];
    if (!s.ReadFull(ping, 4) || std::string(ping, 4) != "ping") return;
    s.WriteAll(header + "pong");
  };
}

HostData Conversation(std::string protocol, std::string url, bool proxy) {
  HostData host;
  host.Protocol = std::move(protocol);
  host.CheckURL = std::move(url);
  host.EnableProxyProtocol = proxy;
  host.Timeout = 5s;
  // The send must come first: the server stays silent until it has read "ping".
  host.Commands = {{"send", "ping"}, {"expect", "pong"}};
  return host;
}

TEST(UptimeCheck, TcpConversationsWithAndWithoutProxyHeaders) {
  struct Case {
    const char* name;
    std::string header;
    bool proxy;
    bool tcp_error;
  };
  // When the header is not taken off, the 4-byte read gets "PROX" instead of "pong", which is the
  // one error in this table.
  const Case cases[] = {
      {"plain", "", false, false},
      {"PROXY v1 taken off", kProxyV1, true, false},
      {"PROXY v2 taken off", kProxyV2, true, false},
      {"PROXY header left when not asked", kProxyV1, false, true},
      {"no header with the reader on", "", true, false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(PingPong(c.header));
    auto report = CheckHost(Conversation("tcp", "tcp://" + server.address(), c.proxy), {});
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->IsTCPError, c.tcp_error) << c.name;
    // Holds for the failing case too: 200 says that the connection was made, not that the commands
    // succeeded.
    EXPECT_EQ(report->ResponseCode, 200) << c.name;
    EXPECT_GT(report->Latency, 0) << c.name;
  }
}

TEST(UptimeCheck, ABareHostAndPortIsDialledAsTcp) {
  LoopbackServer server(PingPong(""));
  auto report = CheckHost(Conversation("tcp", server.address(), false), {});
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->IsTCPError);
  EXPECT_EQ(report->Host.CheckURL, server.address());  // reported as given
}

// The check reads once, gets "po" and compares it with "pong".
TEST(UptimeCheck, AnExpectationSentInTwoPiecesFails) {
  LoopbackServer server([](ServerStream& s) {
    char ping[4];
    if (!s.ReadFull(ping, 4)) return;
    s.WriteAll("po");
    char rest;
    // Waiting for the checker to close keeps the pieces apart. Written back to back, they could
    // arrive in one read and match.
    s.Read(&rest, 1);  // the checker has read once and closed
    s.WriteAll("ng");
  });
  auto report = CheckHost(Conversation("tcp", server.address(), false), {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->IsTCPError);
  EXPECT_EQ(report->ResponseCode, 200);
}

TEST(UptimeCheck, AClosedPortIsATcpError) {
  std::string addr = "127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  auto report = CheckHost(Conversation("tcp", addr, false), {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->IsTCPError);
  // No connection was made, so the code is left at 0; the recorded status below turns that into
  // 521.
  EXPECT_EQ(report->ResponseCode, 0);
  auto recorded = RecordedStatusOf(*report);
  EXPECT_EQ(recorded.ResponseCode, 521);
  EXPECT_TRUE(recorded.TCPError);
  EXPECT_FALSE(recorded.ServerError);

  // Without a port there is nothing to dial, so no report comes back, unlike the refused
  // connection above.
  EXPECT_FALSE(CheckHost(Conversation("tcp", "tcp://no-port-here", false), {}));
}

TEST(UptimeCheck, TlsConversationsVerifyTheHost) {
  test_support::LoopbackTls tls;
  const std::string& ca_file = tls.ca_file;
  // The PROXY header is written after the handshake, so it travels inside the TLS stream and is
  // taken off there.
  LoopbackServer server(PingPong(kProxyV2), tls.server);
  std::string url = "tls://localhost:" + std::to_string(server.port());
  auto trusted = CheckHost(Conversation("tls", url, true), {.tls_ca_file = ca_file});
  ASSERT_TRUE(trusted);
  EXPECT_FALSE(trusted->IsTCPError);
  // Same server and same conversation without the CA file: the certificate is not trusted, and the
  // dial fails.
  auto untrusted = CheckHost(Conversation("tls", url, true), {});
  ASSERT_TRUE(untrusted);
  EXPECT_TRUE(untrusted->IsTCPError);
}

// An HTTP server answering every request with `status`, keeping the last request head.
class HttpHost {
 public:
  explicit HttpHost(int status) : status_(status), server_([this](ServerStream& s) { Serve(s); }) {}
  std::string url() const { return "http://" + server_.address() + "/health"; }
  void SetStatus(int status) { status_ = status; }
  std::string LastHead() {
    std::lock_guard lock(mu_);
    return head_;
  }

 private:
  // Reads byte by byte up to the blank line that ends the head, or to the end of the stream.
  void Serve(ServerStream& s) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && s.Read(&c, 1) == 1) head += c;
    {
      std::lock_guard lock(mu_);
      // Stored before the answer is written, so a check that has returned finds its own request in
      // LastHead.
      head_ = head;
    }
    s.WriteAll("HTTP/1.1 " + std::to_string(status_.load()) +
               " X\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  }
  // Atomic because a test changes it while the server is running.
  std::atomic<int> status_;
  std::mutex mu_;
  std::string head_;
  // Declared last so that the handler finds the other members constructed, and so that the server
  // is destroyed before the mutex and the string it uses.
  LoopbackServer server_;
};

TEST(UptimeCheck, HttpChecksReportTheStatus) {
  HttpHost ok(200);
  // Protocol is left unset, which takes the HTTP path.
  HostData host;
  host.CheckURL = ok.url();
  host.Method = "HEAD";
  host.Headers = {{"x-check", "yes"}};
  auto report = CheckHost(host, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ResponseCode, 200);
  EXPECT_FALSE(report->IsTCPError);
  EXPECT_NE(ok.LastHead().find("HEAD /health HTTP/1.1\r\n"), std::string::npos) << ok.LastHead();
  // Given as "x-check" and sent in canonical form.
  EXPECT_NE(ok.LastHead().find("X-Check: yes\r\n"), std::string::npos) << ok.LastHead();
  EXPECT_NE(ok.LastHead().find("Connection: close\r\n"), std::string::npos) << ok.LastHead();

  // A redirect status is reported as it is, but counts as a server error in the recorded status.
  HttpHost moved(301);
  host.CheckURL = moved.url();
  report = CheckHost(host, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ResponseCode, 301);
  EXPECT_TRUE(RecordedStatusOf(*report).ServerError);

  host.CheckURL = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/";
  report = CheckHost(host, {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->IsTCPError);

  host.CheckURL = "not a url";
  EXPECT_FALSE(CheckHost(host, {}));
}

TEST(UptimeChecker, DefaultsAndIntervals) {
  HostUptimeChecker checker;
  checker.Init(0, 0, 0, {}, {});
  EXPECT_EQ(checker.TriggerLimit(), 3);
  EXPECT_GE(checker.Workers(), 1);
  // The interval varies from call to call, so the bounds are tried on 20 draws.
  for (int i = 0; i < 20; ++i) {
    auto interval = checker.Interval();
    EXPECT_GE(interval, 7s);
    EXPECT_LE(interval, 12s);
  }
  checker.Init(1, 1, 5, {}, {});
  EXPECT_EQ(checker.Interval(), 5s);
  // The step from 5 to 6 matters: 5 gives exactly 5 seconds, while 6 gives a range from 3 below to
  // 2 above, that is 3 to 8.
  checker.Init(1, 1, 6, {}, {});
  for (int i = 0; i < 20; ++i) {
    EXPECT_GE(checker.Interval(), 3s);
    EXPECT_LE(checker.Interval(), 8s);
  }
}

TEST(UptimeChecker, AHostGoesDownOnItsThirdFailureAndComesBackAfterTwoGoodChecks) {
  HttpHost host(500);
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string what) {
    // The label is copied because the parameter is gone by the time the callback runs; the mutex
    // and the list are shared by reference.
    return [&, what](const HostHealthReport&) {
      std::lock_guard lock(mu);
      events.push_back(what);
    };
  };
  // Declared after the mutex and the list, so it is destroyed before what its callbacks refer to.
  HostUptimeChecker checker;
  HostData data;
  data.CheckURL = host.url();
  // Replaces the 500 ms default, so that a slow answer is less likely to count as a failure.
  data.Timeout = 5s;
  checker.Init(1, 0, 0, {{data.CheckURL, data}}, {note("up"), nullptr, note("fail")});
  // Waiting for the callbacks after each pass makes the events complete, so the test can read them
  // without the lock.
  auto pass = [&] {
    checker.RunPass();
    checker.WaitCallbacks();
  };
  // Two failures stay below the default limit of 3: no event, and the host is not down.
  pass();
  pass();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(checker.IsDown(data.CheckURL));
  pass();
  EXPECT_EQ(events, std::vector<std::string>{"fail"});
  pass();  // still failing, the stored count still alive: fails again
  EXPECT_EQ(events, (std::vector<std::string>{"fail", "fail"}));
  host.SetStatus(200);
  // One good check is not enough; the host is still down until the second brings the "up" event.
  pass();
  EXPECT_TRUE(checker.IsDown(data.CheckURL));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"fail", "fail", "up"}));
  EXPECT_FALSE(checker.IsDown(data.CheckURL));
}

TEST(UptimeChecker, ANewListTakesEffectAtTheNextPassAndTheLoopStops) {
  HttpHost first(200), second(200);
  std::atomic<int> pings{0};
  HostUptimeChecker checker;
  HostData a;
  a.CheckURL = first.url();
  HostData b;
  b.CheckURL = second.url();
  checker.Init(1, 0, 1, {{a.CheckURL, a}},
               {nullptr,
                [&](const HostHealthReport& r) {
                  if (r.Host.CheckURL == b.CheckURL) ++pings;
                },
                nullptr});
  // Replaces the list before the loop has made its first pass, so the first host must not be
  // contacted at all.
  checker.ResetList({{b.CheckURL, b}});
  checker.Start();
  while (pings.load() == 0) std::this_thread::sleep_for(20ms);
  checker.Stop();
  // An empty head shows that no request reached the first host.
  EXPECT_TRUE(first.LastHead().empty());
}

}  // namespace
}  // namespace orv::gatewaylib::uptime
