/*
 * Runs the directory client against servers started by the test support, and against a bare
 * listening socket for the dial limit. The fixture shares one directory among its tests, each of
 * which opens its own connections; the test of large replies starts another directory with entries
 * it generates. The trusted authority is a process-wide setting, so the test that needs the
 * directory's own authority sets it before dialing and clears it at the end, and the test that
 * expects a refusal clears it first.
 */
#include "platform/ldap/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/support/redis_server.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::platform::ldap {
namespace {

using test_support::SlapdServer;

// One directory serves the whole suite. Sharing works because the tests only bind and search, and
// none changes an entry.
class LdapClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new SlapdServer(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Valid only while the suite's directory is up, since the port is read from it at each call.
  static DialOptions Plain() { return {.host = "127.0.0.1", .port = std::to_string(dir_->port())}; }
  static inline SlapdServer* dir_ = nullptr;
};

TEST_F(LdapClientTest, BindsAndSearchesWithAttributesInOrder) {
  auto conn = Connection::Dial(Plain());
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE((*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "alice-pw"));
  // The filter matches two people, and three attributes are requested so that the count below
  // shows nothing else was sent.
  auto found = (*conn)->Search({.base = SlapdServer::people(),
                                .scope = Scope::kOneLevel,
                                .filter = "(departmentNumber=eng)",
                                .attributes = {"uid", "ou", "mail"}});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 2u);
  // The order of entries is left to the directory, so the entry is picked by its DN.
  const Entry& alice = found->at(0).dn.starts_with("uid=alice") ? found->at(0) : found->at(1);
  ASSERT_EQ(alice.attributes.size(), 3u) << "only the attributes asked for";
  auto ou = std::find_if(alice.attributes.begin(), alice.attributes.end(),
                         [](const Attribute& a) { return a.name == "ou"; });
  ASSERT_NE(ou, alice.attributes.end());
  // Compared as a list, so the order of the values counts too.
  EXPECT_EQ(ou->values, (std::vector<std::string>{"admins", "staff"}));
}

TEST_F(LdapClientTest, RefusalsCarryTheirKind) {
  auto conn = Connection::Dial(Plain());
  ASSERT_TRUE(conn);
  // The directory answers with invalid credentials, which the client maps to kPermissionDenied.
  auto wrong = (*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrorKind::kPermissionDenied)) << wrong.error().message;
  // An empty password would be an anonymous bind that the directory accepts.
  auto empty = (*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrorKind::kPermissionDenied));
  // The closing parenthesis is missing, so the filter cannot be parsed. Only the failure is
  // checked, not its kind.
  auto bad_filter = (*conn)->Search({.base = SlapdServer::suffix(), .filter = "(uid=a"});
  EXPECT_FALSE(bad_filter);
  (*conn)->Close();
  // Close drops the session but not the Connection object, so calling it afterwards is allowed and
  // gives kClosed.
  EXPECT_TRUE((*conn)->Search({.base = SlapdServer::suffix()}).error().Is(ErrorKind::kClosed));
}

TEST_F(LdapClientTest, DialFailures) {
  // Nothing listens on the port, so loopback refuses at once: kUnavailable, not kTimeout.
  auto down = Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(test_support::FreeLoopbackPort())});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Is(ErrorKind::kUnavailable)) << down.error().message;
  // Refused by the check of the port's digits, before any connection is tried.
  EXPECT_TRUE(
      Connection::Dial({.host = "127.0.0.1", .port = "x"}).error().Is(ErrorKind::kInvalidArgument));
  // LDAPS against a certificate from an authority nobody trusts.
  ASSERT_TRUE(SetTrustedCAFile(""));
  // The directory itself is up, as the other tests use it; what fails is the verification of its
  // certificate.
  EXPECT_FALSE(Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(dir_->tls_port()), .tls = true}));
}

// A plain dial by name and by address; and one to a listener whose queue is full (it never
// accepts), so that the connection is never completed: it ends at the dial limit.
TEST_F(LdapClientTest, PlainDialsByNameAndEndsAtItsLimit) {
  // The name has to be resolved first, while the address can be used as it is. The bind shows that
  // the connection works after the hand-over to libldap.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto conn = Connection::Dial({.host = host, .port = std::to_string(dir_->port())});
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_TRUE((*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "alice-pw"));
  }

  // The port stays 0 in `addr`, so the kernel picks a free one, which getsockname reads back
  // below.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 asks for the shortest queue, so a few connections are enough to fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  // Fill the queue: connections that complete without being accepted.
  std::vector<int> queued;
  // Eight attempts are more than the queue takes. The sockets are non-blocking because the
  // attempts that find it full would otherwise hang the test here.
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the dial has been measured, so that the attempts are not given up before it.
    queued.push_back(fd);
  }
  // A steady clock, so that a change of the system time cannot distort the measured wait.
  const auto start = std::chrono::steady_clock::now();
  auto stuck = Connection::Dial(
      {.host = "127.0.0.1", .port = port, .dial_timeout = std::chrono::milliseconds(300)});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().Is(ErrorKind::kTimeout)) << stuck.error().message;
  // The message names the URI that was dialed, so a log line tells which directory did not answer.
  EXPECT_NE(stuck.error().message.find("ldap dial ldap://127.0.0.1:" + port), std::string::npos)
      << stuck.error().message;
  // The lower bound shows that the dial really waited and did not fail early. The upper one is
  // below the default limit of five seconds, so ignoring `dial_timeout` would fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// Replies of every size against the read-ahead: many entries of one search arriving
// together, and values far larger than one read, each read back whole and in order.
TEST(LdapClientReplies, EntriesAndValuesLargerThanOneReadArriveWhole) {
  struct Shape {
    int entries;
    std::size_t value_size;
  };
  // Many small entries, a few huge values, and a mix of both: 3,000, 300,000 and 200,000 bytes of
  // values in turn.
  const Shape shapes[] = {{300, 10}, {3, 100000}, {40, 5000}};
  // A parent has to come before its children in LDIF, so the text starts with the container and
  // adds each shape's unit ahead of its entries.
  std::string ldif = "dn: ou=bulk,dc=orv,dc=test\nobjectClass: organizationalUnit\nou: bulk\n\n";
  // Each byte depends on its position, so lost or shifted bytes show up. For shape 1, entry 2 the
  // value starts with 'd' (0 + 2 + 1 = 3) and 'k' (7 + 3 = 10). The pattern repeats after 26
  // bytes, and entries 26 apart share a value; the check of the names below tells those apart.
  auto value_of = [](int shape, int entry, std::size_t size) {
    std::string value(size, 'a');
    for (std::size_t i = 0; i < size; ++i)
      value[i] = static_cast<char>('a' + (i * 7 + entry + shape) % 26);
    return value;
  };
  for (int s = 0; s < 3; ++s) {
    ldif += "dn: ou=shape" + std::to_string(s) +
            ",ou=bulk,dc=orv,dc=test\n"
            "objectClass: organizationalUnit\nou: shape" +
            std::to_string(s) + "\n\n";
    for (int e = 0; e < shapes[s].entries; ++e) {
      // The values are plain letters, so they can stand in LDIF without base64.
      ldif += "dn: cn=e" + std::to_string(e) + ",ou=shape" + std::to_string(s) +
              ",ou=bulk,dc=orv,dc=test\nobjectClass: device\ncn: e" + std::to_string(e) +
              "\ndescription: " + value_of(s, e, shapes[s].value_size) + "\n\n";
    }
  }
  SlapdServer directory(ldif);
  // A plain dial, since that is the path on which the client adds the read-ahead layer.
  auto conn = Connection::Dial({.host = "127.0.0.1", .port = std::to_string(directory.port())});
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE((*conn)->Bind(SlapdServer::admin_dn(), SlapdServer::admin_password()));
  // All shapes use the same connection, so bytes left over or lost from one reply would spoil the
  // next.
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    auto found =
        (*conn)->Search({.base = "ou=shape" + std::to_string(s) + ",ou=bulk,dc=orv,dc=test",
                         .scope = Scope::kOneLevel,
                         .filter = "(objectClass=device)",
                         .attributes = {"cn", "description"}});
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), static_cast<std::size_t>(shapes[s].entries));
    // With the count already checked, marking each number once proves that every entry arrived and
    // none came twice.
    std::vector<bool> seen(shapes[s].entries, false);
    for (const Entry& entry : *found) {
      // Guards the two indexes used below.
      ASSERT_EQ(entry.attributes.size(), 2u) << entry.dn;
      // The number follows the first letter of the name: "e17" gives 17.
      const int e = std::stoi(entry.attributes[0].values.at(0).substr(1));
      ASSERT_TRUE(e >= 0 && e < shapes[s].entries && !seen[e]) << entry.dn;
      seen[e] = true;
      EXPECT_EQ(entry.attributes[1].values,
                std::vector<std::string>{value_of(s, e, shapes[s].value_size)})
          << entry.dn;
    }
  }
}

TEST_F(LdapClientTest, TlsWithTrustedAuthority) {
  // Has to come before the dial, because the handshake verifies the certificate against the
  // authorities set by then.
  ASSERT_TRUE(SetTrustedCAFile(dir_->tls().ca_cert));
  auto conn = Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(dir_->tls_port()), .tls = true});
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE((*conn)->Bind(SlapdServer::admin_dn(), SlapdServer::admin_password()));
  // Back to the system's authorities, so that tests run later in this process do not trust this
  // one.
  ASSERT_TRUE(SetTrustedCAFile(""));
}

}  // namespace
}  // namespace orv::platform::ldap
