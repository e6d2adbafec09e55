/*
 * Checks how a connection's target is chosen, from reading the target text to the thread the
 * choice runs on. The tests use hand-made RelayClient values or plain target strings, with no
 * relay serving, and compare the answer or the error text. ParseTarget comes first, then
 * ServiceFor's choice by name, then Route, which adds parsing, TLS settings and the dial address,
 * and last RouteLater, which may move that work to a WorkerPool. The tests share no state.
 */
#include "gatewaylib/tcp/proxy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orv::gatewaylib::tcp {
namespace {

using platform::http::RelayClient;

TEST(TcpTargets, SchemesHostsAndPorts) {
  // Accepted targets come back with a lower-case scheme, an IPv6 host without its brackets and no
  // path. A port is required and has to fit: 99999 is above 65535, the highest TCP port.
  struct Case {
    const char* target;
    const char* scheme;  // empty: refused
    const char* host;
    int port;
    const char* error;
  } cases[] = {
      {"tcp://up.test:7000", "tcp", "up.test", 7000, ""},
      {"tls://up.test:7443/ignored", "tls", "up.test", 7443, ""},
      {"TLS://[::1]:7443", "tls", "::1", 7443, ""},
      {"127.0.0.1:7000", "tcp", "127.0.0.1", 7000, ""},
      // A host of letters reads as a scheme.
      {"localhost:7000", "", "", 0, "Unsupported protocol. Should be empty, `tcp` or `tls`"},
      {"udp://up.test:53", "", "", 0, "Unsupported protocol. Should be empty, `tcp` or `tls`"},
      {"tcp://up.test", "", "", 0, "parse target"},
      {"tcp://up.test:99999", "", "", 0, "parse target"},
      {"", "", "", 0, "parse target"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseTarget(c.target);
    if (!*c.scheme) {
      ASSERT_FALSE(parsed) << c.target;
      // Only the start is compared, so whatever follows "parse target" in a message is left open.
      EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
      continue;
    }
    ASSERT_TRUE(parsed) << c.target << ": " << parsed.error().message;
    EXPECT_EQ(parsed->scheme, c.scheme) << c.target;
    EXPECT_EQ(parsed->host, c.host) << c.target;
    EXPECT_EQ(parsed->port, c.port) << c.target;
  }
}

TEST(TcpProxy, ChoosesTheServiceByServerName) {
  RelayClient plain{.tls = false};
  RelayClient nameless{.tls = true};
  RelayClient a{.tls = true, .server_name = "a.test"};
  RelayClient other{.tls = true, .server_name = "other.test"};
  auto service = [](const Proxy& proxy, const RelayClient& client) {
    auto found = proxy.ServiceFor(client);
    return found ? found->target : "error: " + found.error().message;
  };
  Proxy empty;
  EXPECT_EQ(service(empty, plain), "error: No services defined");

  Proxy one;
  one.AddDomainHandler("a.test", {"tcp://1:1"});
  // With one service, clients that name no domain need no match: plain and nameless both reach
  // a.test's target.
  EXPECT_EQ(service(one, plain), "tcp://1:1");
  EXPECT_EQ(service(one, nameless), "tcp://1:1");
  EXPECT_EQ(service(one, a), "tcp://1:1");
  // A name no service is for is refused even with one service.
  EXPECT_EQ(service(one, other),
            "error: Can't detect service based on provided SNI information: other.test");

  // The empty domain catches names without a service of their own, such as other.test, but it is
  // no default for clients that send no name: with two services those are refused, with one
  // message for plain clients and another for TLS.
  Proxy two;
  two.AddDomainHandler("a.test", {"tcp://1:1"});
  two.AddDomainHandler("", {"tcp://2:2"});
  EXPECT_EQ(service(two, a), "tcp://1:1");
  EXPECT_EQ(service(two, other), "tcp://2:2");
  EXPECT_EQ(service(two, plain),
            "error: Running multiple services without TLS and SNI not supported");
  EXPECT_EQ(service(two, nameless),
            "error: Multiple services on different domains running on the same port, but no "
            "SNI (domain) information from client");

  // A swap takes the other's services; a removal leaves the rest.
  one.Swap(two);
  EXPECT_EQ(service(one, other), "tcp://2:2");
  // One service is left, a.test, so the plain client is accepted again.
  one.RemoveDomainHandler("");
  EXPECT_EQ(service(one, plain), "tcp://1:1");
}

TEST(TcpProxy, RoutesToParsedTargetsWithTheirTls) {
  Proxy proxy;
  platform::http::UpstreamTls tls;
  tls.verify_peer = false;
  proxy.AddDomainHandler("a.test", {"tls://up.test:7443", tls});
  // Has the same TLS settings, but its address reads as tcp, so the route is expected to carry
  // none.
  proxy.AddDomainHandler("b.test", {"10.0.0.1:7000", tls});
  // Adding returns nothing, so a bad scheme is seen only once Route parses the target.
  proxy.AddDomainHandler("c.test", {"udp://up.test:53"});
  auto a = proxy.Route({.tls = true, .server_name = "a.test"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "up.test");
  ASSERT_TRUE(a->tls.has_value());
  EXPECT_FALSE(a->tls->verify_peer);
  auto b = proxy.Route({.tls = true, .server_name = "b.test"});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->tls.has_value());
  auto c = proxy.Route({.tls = true, .server_name = "c.test"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "Unsupported protocol. Should be empty, `tcp` or `tls`");
}

TEST(TcpProxy, ADialAddressReplacesTheTargetsHostAndPort) {
  struct Case {
    std::string chosen;
    std::string want;  // "host port", or the error
  } cases[] = {
      {"10.0.0.9:81", "10.0.0.9 81"},
      {"[::1]:82", "::1 82"},
      {"http:", "dial tcp http:: unknown port"},
      {"nohost", "dial tcp nohost: address nohost: missing port in address"},
  };
  for (const auto& c : cases) {
    Proxy proxy;
    std::string asked;
    proxy.AddDomainHandler(
        "", {"tls://up.test:7443", {}, nullptr,
             {[&](const std::string& network, const std::string& address) {
               asked = network + " " + address;
               return c.chosen;
             }}});
    auto routed = proxy.Route({});
    // The chooser is asked with the network "tcp" even for a tls target, and with the address the
    // target names.
    EXPECT_EQ(asked, "tcp up.test:7443");
    EXPECT_EQ(routed ? routed->host + " " + std::to_string(routed->port) : routed.error().message,
              c.want);
    if (routed) {
      EXPECT_TRUE(routed->tls.has_value()) << "the target's TLS stays";
    }
  }
}

// A service whose dial address would wait on a lookup is routed on a worker, any other on the
// calling thread; with the workers' queue full the connection is refused.
TEST(TcpProxy, OnlyAChoiceThatWaitsIsRoutedOnAWorker) {
  struct Case {
    bool waits;
    bool workers_full;
    bool on_caller;
    std::string want;  // "host port", or the error
  } cases[] = {
      {false, false, true, "10.0.0.9 81"},
      {true, false, false, "10.0.0.9 81"},
      {true, true, true, "service discovery: no worker free for the lookup"},
  };
  for (const auto& c : cases) {
    platform::http::WorkerPool workers(1, 1);
    std::promise<void> unblock;
    std::shared_future<void> unblocked = unblock.get_future().share();
    if (c.workers_full) {
      // The one worker busy, and the one place of its queue taken.
      std::promise<void> started;
      ASSERT_TRUE(workers.TrySubmit([&started, unblocked] {
        started.set_value();
        unblocked.wait();
      }));
      // The first task has to be running before the second is submitted; while it still sat in the
      // queue, the only place would be taken and TrySubmit could fail.
      started.get_future().wait();
      ASSERT_TRUE(workers.TrySubmit([unblocked] { unblocked.wait(); }));
    }
    Proxy proxy;
    proxy.AddDomainHandler("", {"tcp://up.test:7000", {}, nullptr,
                                {[](const std::string&, const std::string&) {
                                   return std::string("10.0.0.9:81");
                                 },
                                 [&c] { return c.waits; }}});
    // Carries the thread as well as the result. Getting its future waits for a worker's answer,
    // and a second call of the callback would make set_value throw.
    std::promise<std::pair<std::thread::id, std::string>> answered;
    proxy.RouteLater({}, workers, [&answered](Result<platform::http::RelayTarget> routed) {
      answered.set_value({std::this_thread::get_id(),
                          routed ? routed->host + " " + std::to_string(routed->port)
                                 : routed.error().message});
    });
    auto [thread, got] = answered.get_future().get();
    EXPECT_EQ(thread == std::this_thread::get_id(), c.on_caller) << c.want;
    EXPECT_EQ(got, c.want);
    // Released only after the answer is in, so in the full case the pool stays blocked for the
    // whole of RouteLater.
    unblock.set_value();
  }
}

}  // namespace
}  // namespace orv::gatewaylib::tcp
