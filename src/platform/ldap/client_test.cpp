#include "platform/ldap/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/redis_server.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::platform::ldap {
namespace {

using test_support::SlapdServer;

class LdapClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new SlapdServer(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static DialOptions Plain() { return {.host = "127.0.0.1", .port = std::to_string(dir_->port())}; }
  static inline SlapdServer* dir_ = nullptr;
};

TEST_F(LdapClientTest, BindsAndSearchesWithAttributesInOrder) {
  auto conn = Connection::Dial(Plain());
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE((*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "alice-pw"));
  auto found = (*conn)->Search({.base = SlapdServer::people(),
                                .scope = Scope::kOneLevel,
                                .filter = "(departmentNumber=eng)",
                                .attributes = {"uid", "ou", "mail"}});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 2u);
  const Entry& alice = found->at(0).dn.starts_with("uid=alice") ? found->at(0) : found->at(1);
  ASSERT_EQ(alice.attributes.size(), 3u) << "only the attributes asked for";
  auto ou = std::find_if(alice.attributes.begin(), alice.attributes.end(),
                         [](const Attribute& a) { return a.name == "ou"; });
  ASSERT_NE(ou, alice.attributes.end());
  EXPECT_EQ(ou->values, (std::vector<std::string>{"admins", "staff"}));
}

TEST_F(LdapClientTest, RefusalsCarryTheirKind) {
  auto conn = Connection::Dial(Plain());
  ASSERT_TRUE(conn);
  auto wrong = (*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrorKind::kPermissionDenied)) << wrong.error().message;
  // An empty password would be an anonymous bind that the directory accepts.
  auto empty = (*conn)->Bind("uid=alice,ou=people,dc=orv,dc=test", "");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrorKind::kPermissionDenied));
  auto bad_filter = (*conn)->Search({.base = SlapdServer::suffix(), .filter = "(uid=a"});
  EXPECT_FALSE(bad_filter);
  (*conn)->Close();
  EXPECT_TRUE((*conn)->Search({.base = SlapdServer::suffix()}).error().Is(ErrorKind::kClosed));
}

TEST_F(LdapClientTest, DialFailures) {
  auto down = Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(test_support::FreeLoopbackPort())});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Is(ErrorKind::kUnavailable)) << down.error().message;
  EXPECT_TRUE(
      Connection::Dial({.host = "127.0.0.1", .port = "x"}).error().Is(ErrorKind::kInvalidArgument));
  // LDAPS against a certificate from an authority nobody trusts.
  ASSERT_TRUE(SetTrustedCAFile(""));
  EXPECT_FALSE(Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(dir_->tls_port()), .tls = true}));
}

TEST_F(LdapClientTest, TlsWithTrustedAuthority) {
  ASSERT_TRUE(SetTrustedCAFile(dir_->tls().ca_cert));
  auto conn = Connection::Dial(
      {.host = "127.0.0.1", .port = std::to_string(dir_->tls_port()), .tls = true});
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE((*conn)->Bind(SlapdServer::admin_dn(), SlapdServer::admin_password()));
  ASSERT_TRUE(SetTrustedCAFile(""));
}

}  // namespace
}  // namespace orv::platform::ldap
