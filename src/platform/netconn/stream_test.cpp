/*
 * Checks Dial's errors and writes to a peer that has gone, using real loopback sockets.
 */
#include "platform/netconn/stream.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::platform::netconn {
namespace {

using namespace std::chrono_literals;

TEST(NetConn, DialFailuresNameTheAddress) {
  // A loopback port with no listener refuses at once, so this takes the SO_ERROR or direct connect
  // path, not the timeout.
  std::string closed = "127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  auto refused = Dial(closed, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(refused.error().message, "dial tcp " + closed + ": Connection refused");

  // Without a port the address fails to split, before any lookup or socket.
  auto unreadable = Dial("no-port", {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ErrorKind::kInvalidArgument);
}

// Were SIGPIPE raised, the whole test process would end instead of this one test failing.
TEST(NetConn, WritingToATlsPeerThatHungUpFailsWithoutASignal) {
  namespace pki = test_support::pki;
  auto key = pki::NewEcKey();
  auto cert =
      pki::NewCertificate({.common_name = "localhost", .dns_names = {"localhost"}}, key.get());
  test_support::LoopbackServer server(
      [](test_support::ServerStream& s) {
        char byte;
        s.Read(&byte, 1);  // the handshake is done; one byte, then the server hangs up
      },
      {pki::CertificatePem(cert.get()), pki::Pkcs8Pem(key.get())});
  auto tls = MakeTlsClientContext({.insecure_skip_verify = true});
  ASSERT_TRUE(tls);
  auto conn = Dial(server.address(), {.tls = *tls});
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE((*conn)->WriteAll("x", 5s));
  // The peer's close arrives at some point: every later write fails, none ends the process.
  Status wrote;
  // The first writes may succeed, since the kernel accepts bytes before it learns of the close. Up
  // to 200 blocks of 16384 bytes, about 3.3 MB, are sent with 1 ms pauses, and the loop stops at
  // the first failure.
  for (int i = 0; i < 200 && wrote; ++i) {
    wrote = (*conn)->WriteAll(std::string(16384, 'y'), 5s);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().kind, ErrorKind::kConnectionLost);
}

}  // namespace
}  // namespace orv::platform::netconn
