// Listeners that read the PROXY protocol header ahead of each connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http/server/server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using namespace std::chrono_literals;

// A plain-text server on a thread of its own whose answers show what the handler was told: the
// source from the PROXY header and the address of the actual peer.
class ProxiedServer {
 public:
  explicit ProxiedServer(bool proxy_protocol) {
    ServerOptions options;
    options.proxy_protocol = proxy_protocol;
    // Also bounds the wait for a PROXY header, which the test of the unfinished header relies on.
    options.read_timeout = std::chrono::seconds(2);
    auto server = Server::Listen("127.0.0.1", 0, options, std::nullopt);
    EXPECT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    thread_ = std::thread([this] {
      (void)server_->Serve([](Request& req, Response& res) {
        // The brackets make an empty source visible as []. The peer's port differs per connection,
        // so the address is cut at the colon.
        res.Write("from [" + req.proxy_source + "] peer " +
                  req.remote_addr.substr(0, req.remote_addr.find(':')));
      });
    });
  }
  ~ProxiedServer() {
    // The thread stays in Serve until Stop, so joining first would hang.
    server_->Stop();
    thread_.join();
  }
  int port() const { return server_->Port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// Without "Connection: close" an HTTP/1.1 connection stays open, so two of these can follow each
// other on it.
const std::string kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

TEST(ProxyProtocol, TheHeaderNamesTheClientOfEveryRequestOnTheConnection) {
  ProxiedServer server(true);
  // The length is passed because the bytes contain a NUL, at which a string made from the bare
  // literal would end.
  const std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x33\x64\x07\x0a\x00\x00\x01\x30\x39\x01\xbb",
                       28);
  struct Case {
    std::string header;
    std::string source;
  } cases[] = {
      {"PROXY TCP4 192.0.2.9 10.0.0.1 40000 80\r\n", "192.0.2.9:40000"},
      {"PROXY TCP6 2001:db8::7 ::1 40000 80\r\n", "[2001:db8::7]:40000"},
      {v2, "198.51.100.7:12345"},
      {"PROXY UNKNOWN\r\n", ""},
  };
  for (const auto& c : cases) {
    testing::RawSocket sock(server.port());
    // Header and both requests go out together, so the server must take exactly the header's bytes
    // and leave the rest for the HTTP session.
    ASSERT_TRUE(sock.Send(c.header + kGet + kGet));
    // The header comes once, yet the second answer must name the same source.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(testing::BodyOf(sock.ReadResponse()), "from [" + c.source + "] peer 127.0.0.1")
          << c.header;
    }
  }
}

TEST(ProxyProtocol, AHeaderSentInPiecesIsWaitedFor) {
  ProxiedServer server(true);
  testing::RawSocket sock(server.port());
  ASSERT_TRUE(sock.Send("PROXY TCP4 192.0."));
  // The server looks again every 5 ms, so the pause makes it find the header incomplete several
  // times.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(sock.Send("2.9 10.0.0.1 40000 80\r\n" + kGet));
  EXPECT_EQ(testing::BodyOf(sock.ReadResponse()), "from [192.0.2.9:40000] peer 127.0.0.1");
}

// Bad input: nothing is answered, the connection is closed, and the listener goes on serving.
TEST(ProxyProtocol, ConnectionsWithoutAValidHeaderAreClosedUnanswered) {
  ProxiedServer server(true);
  // 24 bytes against the 28 accepted above: the last four are left out.
  const std::string wrong_length("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x08\xc6\x33\x64\x07\x0a\x00\x00\x01",
                                 24);
  // In turn: no header, a port missing, an unknown protocol, a wrong length, and a line too long
  // to be a header.
  for (const std::string& sent : {kGet, std::string("PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n") + kGet,
                                  std::string("PROXY TCP9 x\r\n") + kGet, wrong_length + kGet,
                                  std::string("PROXY ") + std::string(200, '1') + kGet}) {
    testing::RawSocket sock(server.port());
    ASSERT_TRUE(sock.Send(sent));
    EXPECT_TRUE(sock.WaitClosed(3s)) << sent;
  }
  // A header that never ends is given up at the read limit.
  testing::RawSocket slow(server.port());
  ASSERT_TRUE(slow.Send("PROXY TCP4 1.2.3.4"));
  // Leaves room beyond the read limit of 2 seconds.
  EXPECT_TRUE(slow.WaitClosed(5s));
  testing::RawSocket good(server.port());
  ASSERT_TRUE(good.Send("PROXY TCP4 192.0.2.9 10.0.0.1 40000 80\r\n" + kGet));
  EXPECT_EQ(testing::BodyOf(good.ReadResponse()), "from [192.0.2.9:40000] peer 127.0.0.1");
}

TEST(ProxyProtocol, ListenersNotToldToReadHeadersTakeThemAsRequestBytes) {
  ProxiedServer server(false);
  testing::RawSocket sock(server.port());
  ASSERT_TRUE(sock.Send(kGet));
  EXPECT_EQ(testing::BodyOf(sock.ReadResponse()), "from [] peer 127.0.0.1");
  testing::RawSocket proxied(server.port());
  ASSERT_TRUE(proxied.Send("PROXY TCP4 192.0.2.9 10.0.0.1 40000 80\r\n" + kGet));
  // Here the header line is read as a malformed request line, so an answer comes instead of a
  // silent close.
  EXPECT_EQ(testing::StatusOf(proxied.ReadResponse()), 400);
}

}  // namespace
}  // namespace orv::platform::http
