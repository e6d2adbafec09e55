/*
 * Runs KeyStoreFor against a local directory server and reads keys through a SessionManager, so
 * the path from provider meta to decoded session is covered. LDAPProvider supplies a complete
 * meta, from which each test changes the one thing it is about. Comparing the returned pointer
 * with the node's store shows which branch was taken.
 */
#include "gatewaylib/storage/ldap/api_key_store.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/ldap/ldap_storage_handler.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::gatewaylib::storage::ldap {
namespace {

using record::Json;

// The uid is what the search string matches, and the description is the session JSON that the
// manager decodes.
constexpr const char* kSessionEntry = R"(dn: cn=member,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
cn: member
sn: member
uid: member-key-1
description: {"org_id":"org-7","rate":25,"per":60,"expires":0}
)";

apidef::AuthProviderMeta LDAPProvider(int port) {
  apidef::AuthProviderMeta provider;
  provider.StorageEngine = "ldap";
  provider.Meta = Json{{"ldap_server", "127.0.0.1"},
                       {"ldap_port", port},
                       {"base_dn", test_support::SlapdServer::people()},
                       {"attributes", Json::array({"description"})},
                       {"session_attribute_name", "description"},
                       {"search_string", "(uid=ORVKEYID)"}};
  return provider;
}

// Stands for the node's own key store: the choice hands back this very object.
std::shared_ptr<Handler> NodeKeyStore() { return std::make_shared<LDAPStorageHandler>(); }

TEST(KeyStoreFor, AnLDAPProviderAuthorisesKeysAgainstTheDirectory) {
  test_support::SlapdServer directory(kSessionEntry);
  test_support::LogCapture log;
  const auto node_store = NodeKeyStore();
  auto store = KeyStoreFor(LDAPProvider(directory.port()), node_store);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_NE(*store, node_store);

  session::SessionManager keys(*store);
  auto session = keys.KeyAuthorised("member-key-1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->OrgID, "org-7");
  EXPECT_EQ(session->Rate, 25);
  EXPECT_EQ(session->Per, 60);
  // No entry: empty text from the store, which the manager cannot decode: not authorised.
  EXPECT_FALSE(keys.KeyAuthorised("member-key-2"));
  // Escaped, the star matches only a uid that is a literal "*". As filter syntax it would find the
  // member entry and authorise the key.
  EXPECT_FALSE(keys.KeyAuthorised("*"));
}

TEST(KeyStoreFor, TheChoiceFollowsTheStorageEngine) {
  test_support::LogCapture log;
  const auto node_store = NodeKeyStore();
  // The engine name is compared exactly, so "LDAP" in capitals keeps the node's store. Port 389 is
  // not dialled, since no handler is built on this branch.
  for (const char* engine : {"", "redis", "LDAP"}) {
    apidef::AuthProviderMeta provider = LDAPProvider(389);
    provider.StorageEngine = engine;
    auto store = KeyStoreFor(provider, node_store);
    ASSERT_TRUE(store) << engine;
    EXPECT_EQ(*store, node_store) << engine;
  }

  apidef::AuthProviderMeta incomplete = LDAPProvider(389);
  // One required entry is gone, so loading fails before any connection is tried, and the caller
  // gets an error instead of the node's store.
  incomplete.Meta.erase("search_string");
  auto refused = KeyStoreFor(incomplete, node_store);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("\"search_string\""), std::string::npos)
      << refused.error().message;

  // A directory that does not answer still gives the API its store; no key is authorised.
  auto unreachable = KeyStoreFor(LDAPProvider(test_support::FreeLoopbackPort()), node_store);
  ASSERT_TRUE(unreachable) << unreachable.error().message;
  session::SessionManager keys(*unreachable);
  EXPECT_FALSE(keys.KeyAuthorised("member-key-1"));
}

}  // namespace
}  // namespace orv::gatewaylib::storage::ldap
