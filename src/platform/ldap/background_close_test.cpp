#include "platform/ldap/background_close.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/loopback_listen.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::platform::ldap {
namespace {

// What the peer reads until the connection ends (or nothing more comes within `wait_ms`); the
// flag tells whether it ended.
std::pair<std::string, bool> ReadToEnd(int fd, int wait_ms) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return {got, false};
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {got, n == 0};
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Each handed-over connection is ended as Close ends it: its peer reads the unbind request
// (LDAP message id, then [APPLICATION 2] with no content) and then the end of the stream.
TEST(CloseInBackground, EndsEachConnectionWithAnUnbind) {
  int port = 0;
  const int listener = test_support::ListenOnLoopback(port, "directory stand-in");
  constexpr int kConnections = 5;
  std::vector<std::unique_ptr<Connection>> dialed;
  std::vector<int> accepted;
  for (int i = 0; i < kConnections; ++i) {
    auto conn = Connection::Dial({.host = "127.0.0.1", .port = std::to_string(port)});
    ASSERT_TRUE(conn) << conn.error().message;
    dialed.push_back(std::move(*conn));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    accepted.push_back(peer);
  }
  // Nothing is sent before the hand-over.
  EXPECT_EQ(ReadToEnd(accepted[0], 50), (std::pair<std::string, bool>{"", false}));
  for (auto& conn : dialed) CloseInBackground(std::move(conn));
  for (int peer : accepted) {
    auto [got, ended] = ReadToEnd(peer, 5000);
    EXPECT_TRUE(ended);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.substr(got.size() - 2), std::string("\x42\x00", 2)) << "unbind request";
    ::close(peer);
  }
  ::close(listener);
}

// A directory gone before its connection is closed costs nothing but the connection: the
// writes of the TLS close and the unbind fail without a SIGPIPE ending the process, and the
// closing thread goes on with the next connection.
TEST(CloseInBackground, SurvivesADirectoryThatHasGone) {
  auto directory = std::make_unique<test_support::SlapdServer>();
  ASSERT_TRUE(SetTrustedCAFile(directory->tls().ca_cert));
  auto conn = Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(directory->tls_port()), .tls = true});
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE((*conn)->Bind(test_support::SlapdServer::admin_dn(),
                            test_support::SlapdServer::admin_password()));
  ASSERT_TRUE(SetTrustedCAFile(""));
  directory.reset();
  CloseInBackground(std::move(*conn));

  int port = 0;
  const int listener = test_support::ListenOnLoopback(port, "directory stand-in");
  auto next = Connection::Dial({.host = "127.0.0.1", .port = std::to_string(port)});
  ASSERT_TRUE(next) << next.error().message;
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  CloseInBackground(std::move(*next));
  EXPECT_TRUE(ReadToEnd(peer, 5000).second);
  ::close(peer);
  ::close(listener);
}

}  // namespace
}  // namespace orv::platform::ldap
