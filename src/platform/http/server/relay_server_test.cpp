#include "platform/http/server/relay_server.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <csignal>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/gatewaylib/loopback_tls.hpp"
#include "tests/support/test_pki.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

namespace pki = test_support::pki;
using namespace std::chrono_literals;

// Answers every piece it reads with `tag` and the piece.
test_support::LoopbackServer::Handler Echo(std::string tag) {
  return [tag](test_support::ServerStream& stream) {
    char chunk[65536];
    long got;
    while ((got = stream.Read(chunk, sizeof chunk)) > 0) {
      if (!stream.WriteAll(tag + std::string(chunk, static_cast<std::size_t>(got)))) return;
    }
  };
}

class Relay {
 public:
  // `route`: a RelayRoute, or a RelayRouteLater.
  template <class Route>
  explicit Relay(Route route, std::optional<TlsOptions> tls = std::nullopt,
                 RelayOptions options = {}) {
    options.on_refused = [this](const RelayClient&, const Error& why) {
      std::lock_guard lock(mu_);
      refused_.push_back(why.message);
    };
    auto relay = RelayServer::Listen("127.0.0.1", 0, std::move(options), std::move(tls));
    EXPECT_TRUE(relay) << relay.error().message;
    relay_ = std::move(*relay);
    thread_ = std::thread([this, route = std::move(route)] { (void)relay_->Serve(route); });
  }
  ~Relay() {
    relay_->Stop();
    thread_.join();
  }
  int port() const { return relay_->Port(); }
  std::vector<std::string> refused() {
    std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  std::unique_ptr<RelayServer> relay_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> refused_;
};

RelayRoute To(int port, std::optional<UpstreamTls> tls = std::nullopt) {
  return [port, tls](const RelayClient&) -> Result<RelayTarget> {
    return RelayTarget{"127.0.0.1", port, tls};
  };
}

// Sends `data` and reads until `want` bytes came or the connection ended.
std::string Exchange(testing::RawSocket& sock, const std::string& data, std::size_t want) {
  EXPECT_TRUE(sock.Send(data));
  return sock.ReadUntil([want](const std::string& got) { return got.size() >= want; });
}

TEST(RelayServer, CarriesBytesBothWaysToThePlainTarget) {
  test_support::LoopbackServer upstream(Echo(""));
  Relay relay(To(upstream.port()));
  testing::RawSocket sock(relay.port());
  EXPECT_EQ(Exchange(sock, "hello", 5), "hello");
  // A piece larger than any one read arrives whole, in order.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  std::thread sender([&] { EXPECT_TRUE(sock.Send(big)); });  // read while it is sent
  const std::string back =
      sock.ReadUntil([&](const std::string& got) { return got.size() >= big.size(); }, 20s);
  sender.join();
  EXPECT_TRUE(back == big) << back.size() << " bytes came back";
  // The target's end ends the client's connection.
  upstream.CloseConnections();
  EXPECT_TRUE(sock.WaitClosed(5s));
}

TEST(RelayServer, HooksChangeEachWaysPiecesAndLargeTransfersComeWhole) {
  test_support::LoopbackServer upstream(Echo(""));
  auto hooks = std::make_shared<RelayHooks>();
  // Drops "!" (a piece of nothing but "!" writes nothing) and upper-cases the rest.
  hooks->from_client = [](std::string_view piece) -> Result<std::string> {
    std::string out;
    for (char c : piece) {
      if (c != '!') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
  };
  std::atomic<std::size_t> from_target{0};
  std::atomic<bool> refuse{false};
  hooks->from_target = [&from_target, &refuse](std::string_view piece) -> Result<std::string> {
    if (refuse) return Fail("no more");
    from_target += piece.size();
    return std::string(piece);
  };
  std::mutex mu;
  std::vector<RelayEnd> ends;
  RelayOptions options;
  options.on_end = [&](const RelayClient&, const RelayEnd& end) {
    std::lock_guard lock(mu);
    ends.push_back(end);
  };
  Relay relay(
      [&](const RelayClient&) -> Result<RelayTarget> {
        return RelayTarget{"127.0.0.1", upstream.port(), std::nullopt, hooks};
      },
      std::nullopt, options);
  testing::RawSocket sock(relay.port());
  ASSERT_TRUE(sock.Send("!!!"));
  EXPECT_EQ(Exchange(sock, "ab!c", 3), "ABC");
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  std::thread sender([&] { EXPECT_TRUE(sock.Send(big)); });
  const std::string back =
      sock.ReadUntil([&](const std::string& got) { return got.size() >= big.size(); }, 20s);
  sender.join();
  for (char& c : big) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(back == big) << back.size() << " bytes came back";
  EXPECT_EQ(from_target.load(), 3 + big.size());
  // A hook's error ends the connection, told as the hook's.
  refuse = true;
  ASSERT_TRUE(sock.Send("z"));
  EXPECT_TRUE(sock.WaitClosed(5s));
  std::lock_guard lock(mu);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].cause, RelayEnd::Cause::kHookFailed);
  EXPECT_FALSE(ends[0].from_client);
  EXPECT_EQ(ends[0].why, "no more");
}

struct TlsClient {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  testing::RawSocket sock;
  bool ok = false;
  TlsClient(int port, const std::string& name) : sock(port) {
    ::signal(SIGPIPE, SIG_IGN);  // a refused client's write finds the connection closed
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock.fd());
    if (!name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
    const timeval limit{5, 0};
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ok = SSL_connect(ssl) == 1;
  }
  ~TlsClient() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  // What came back for `data`; empty when the connection ended first.
  std::string Say(const std::string& data, std::size_t want) {
    if (SSL_write(ssl, data.data(), static_cast<int>(data.size())) <= 0) return "";
    std::string got;
    char chunk[4096];
    while (got.size() < want) {
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TlsOptions ServerTls() {
  auto key = pki::NewEcKey();
  auto cert = pki::NewCertificate({.common_name = "relay", .dns_names = {"a.test", "b.test"}},
                                  key.get());
  auto pair = KeyPairOf({pki::Der(cert.get())}, key.get());
  EXPECT_TRUE(pair);
  TlsOptions tls;
  tls.certificates = {{"relay", *pair}};
  return tls;
}

// A route may answer from another thread: its connection waits for the answer alone (others
// are relayed meanwhile on the one I/O thread) and then goes on; a refusal given later closes
// it; an answer given once the server has ended is dropped, and the connection closed with it.
TEST(RelayServer, ARouteAnsweredFromAnotherThreadHoldsOnlyItsConnection) {
  test_support::LoopbackServer upstream(Echo(""));
  std::mutex mu;
  std::vector<RelayRouteDone> held;
  std::atomic<int> asked{0};
  RelayOptions options;
  options.io_threads = 1;
  RelayRouteLater route = [&](const RelayClient&, RelayRouteDone done) {
    if (asked++ != 1) {  // the second connection alone is routed at once
      std::lock_guard lock(mu);
      held.push_back(std::move(done));
      return;
    }
    done(RelayTarget{"127.0.0.1", upstream.port()});
  };
  const auto answer_held = [&](std::size_t i, Result<RelayTarget> target) {
    RelayRouteDone done;
    {
      std::lock_guard lock(mu);
      done = held.at(i);
    }
    std::thread([&done, &target] { done(std::move(target)); }).join();
  };
  const auto asked_at_least = [&](int n) {
    for (int i = 0; i < 500 && asked < n; ++i) std::this_thread::sleep_for(10ms);
    return asked >= n;
  };
  auto relay = std::make_optional<Relay>(route, std::nullopt, options);
  testing::RawSocket first(relay->port());
  ASSERT_TRUE(first.Send("first"));
  ASSERT_TRUE(asked_at_least(1));
  testing::RawSocket second(relay->port());
  EXPECT_EQ(Exchange(second, "second", 6), "second");
  answer_held(0, RelayTarget{"127.0.0.1", upstream.port()});
  EXPECT_EQ(first.ReadUntil([](const std::string& got) { return got.size() >= 5; }), "first");

  testing::RawSocket refused(relay->port());
  ASSERT_TRUE(asked_at_least(3));
  answer_held(1, Fail("no service yet"));
  EXPECT_TRUE(refused.WaitClosed(5s));
  EXPECT_EQ(relay->refused(), std::vector<std::string>{"no service yet"});

  testing::RawSocket late(relay->port());
  ASSERT_TRUE(asked_at_least(4));
  relay.reset();
  answer_held(2, RelayTarget{"127.0.0.1", upstream.port()});
  {
    std::lock_guard lock(mu);
    held.clear();  // the last hold on the connection
  }
  EXPECT_TRUE(late.WaitClosed(5s));
}

TEST(RelayServer, EndsTlsAndRoutesByTheNameTheClientAskedFor) {
  test_support::LoopbackServer one(Echo("one:"));
  test_support::LoopbackServer two(Echo("two:"));
  std::atomic<int> routed{0};
  Relay relay(
      [&](const RelayClient& client) -> Result<RelayTarget> {
        ++routed;
        EXPECT_TRUE(client.tls);
        if (client.server_name == "a.test") return RelayTarget{"127.0.0.1", one.port()};
        if (client.server_name == "b.test") return RelayTarget{"127.0.0.1", two.port()};
        return Fail("Can't detect service based on provided SNI information: " +
                    client.server_name);
      },
      ServerTls());
  {
    TlsClient a(relay.port(), "a.test");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.Say("x", 5), "one:x");
    TlsClient b(relay.port(), "b.test");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.Say("y", 5), "two:y");
  }
  // Bad input: an unknown name, and no name at all, are refused after the handshake.
  for (const std::string name : {"c.test", ""}) {
    TlsClient c(relay.port(), name);
    EXPECT_EQ(c.Say("z", 5), "") << name;
  }
  EXPECT_EQ(routed.load(), 4);
  auto refused = relay.refused();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], "Can't detect service based on provided SNI information: c.test");
}

// A client that never ends its handshake is let go at the limit without the route being asked.
TEST(RelayServer, AHandshakeNotDoneInTimeIsGivenUp) {
  std::atomic<int> routed{0};
  RelayOptions options;
  options.handshake_timeout = 1s;
  Relay relay(
      [&](const RelayClient&) -> Result<RelayTarget> {
        ++routed;
        return Fail("none");
      },
      ServerTls(), options);
  testing::RawSocket silent(relay.port());
  testing::RawSocket garbage(relay.port());
  ASSERT_TRUE(garbage.Send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(garbage.WaitClosed(3s));
  EXPECT_TRUE(silent.WaitClosed(3s));
  EXPECT_EQ(routed.load(), 0);
}

TEST(RelayServer, DialsTlsTargetsAndNamesPROXYClients) {
  test_support::LoopbackTls tls;
  test_support::LoopbackServer upstream(Echo("tls:"), tls.server);
  UpstreamTls target_tls;
  target_tls.server_name = "localhost";
  target_tls.ca_file = tls.ca_file;
  std::string source;
  std::mutex mu;
  RelayOptions options;
  options.proxy_protocol = true;
  Relay relay(
      [&](const RelayClient& client) -> Result<RelayTarget> {
        std::lock_guard lock(mu);
        source = client.proxy_source;
        return RelayTarget{"127.0.0.1", upstream.port(), target_tls};
      },
      std::nullopt, options);
  testing::RawSocket sock(relay.port());
  EXPECT_EQ(Exchange(sock, "PROXY TCP4 192.0.2.1 10.0.0.1 4000 80\r\nping", 8), "tls:ping");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(source, "192.0.2.1:4000");
  }
  // A target whose certificate is not for the name asked is refused.
  {
    std::lock_guard lock(mu);
    target_tls.server_name = "elsewhere.test";
  }
  testing::RawSocket refused(relay.port());
  ASSERT_TRUE(refused.Send("PROXY UNKNOWN\r\nping"));
  EXPECT_TRUE(refused.WaitClosed(5s));
  ASSERT_EQ(relay.refused().size(), 1u);
  EXPECT_NE(relay.refused()[0].find("tls 127.0.0.1:"), std::string::npos) << relay.refused()[0];
}

// Accepting stopped before the relay first asks for a connection (as when one taken at the very
// moment accepting stops asks for the next): the relay takes nothing new and ends well when
// stopped, rather than failing on its closed listener.
// The listener's loop spreads the connections it takes over every I/O thread; each begins, and
// is routed, on the thread that serves it.
TEST(RelayServer, ConnectionsHeldOpenAreServedByEveryIoThread) {
  test_support::LoopbackServer upstream(Echo(""));
  std::mutex mu;
  std::set<std::thread::id> routing;
  RelayRoute route = [&, to = To(upstream.port())](const RelayClient& client) {
    std::lock_guard lock(mu);
    routing.insert(std::this_thread::get_id());
    return to(client);
  };
  RelayOptions options;
  options.io_threads = 3;
  Relay relay(route, std::nullopt, options);
  std::vector<std::unique_ptr<testing::RawSocket>> open;
  for (int i = 0; i < 6; ++i) {
    open.push_back(std::make_unique<testing::RawSocket>(relay.port()));
    EXPECT_EQ(Exchange(*open.back(), "ping", 4), "ping") << "connection " << i;
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(routing.size(), options.io_threads);
}

TEST(RelayServer, AcceptingStoppedBeforeTheFirstAcceptIsNoFailure) {
  auto relay = RelayServer::Listen("127.0.0.1", 0, RelayOptions{}, std::nullopt);
  ASSERT_TRUE(relay) << relay.error().message;
  const int port = (*relay)->Port();
  (*relay)->StopAccepting();  // queued on the listener's loop ahead of its first accept
  std::promise<Status> served;
  auto ended = served.get_future();
  std::thread serving([&] { served.set_value((*relay)->Serve(To(1))); });
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout) << "the relay ended on its own";
  testing::RawSocket late(port);
  EXPECT_FALSE(late.ok()) << "a new connection was taken on the port";
  (*relay)->Stop();
  serving.join();
  const Status status = ended.get();
  EXPECT_TRUE(status) << status.error().message;
}

}  // namespace
}  // namespace orv::platform::http
