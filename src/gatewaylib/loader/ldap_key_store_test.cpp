// An API whose auth provider names a directory: its keys are authorised against a real slapd
// after the node's key store, and an API whose directory settings are incomplete is not served.
#include <gtest/gtest.h>

#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/middleware/keyauth/auth_key.hpp"
#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/session/key_session.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/slapd_server.hpp"

namespace orv::gatewaylib::loader {
namespace {

// The entry is found by its uid, and its description attribute carries the session as JSON. The
// org_id there matches the OrgID of the API under test.
constexpr const char* kDirectoryKey = R"(dn: cn=member,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
cn: member
sn: member
uid: directory-key-1
description: {"org_id":"org-7","rate":25,"per":60,"expires":0}
)";

// Each test gets its own Redis and slapd, and a node store set up over that Redis. Load builds a
// world from one definition, and Status sends a key through the resulting chain.
class LdapKeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session cache is reached through a global accessor, so it is emptied to keep sessions
    // cached by an earlier test from answering for the stores.
    session::SessionCache().Flush();
    middleware::InstallOrvErrors(middleware::BuildOrvErrors({}));
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    auto client = platform::redis::NewClient(options);
    auto stores = std::make_shared<middleware::NodeStores>();
    // The "apikey-" prefix becomes part of the Redis key name, which the check for an unwritten
    // directory key relies on.
    stores->keys = std::make_shared<session::SessionManager>(
        std::make_shared<storage::RedisCluster>(client, "apikey-"));
    stores_ = stores;
  }
  // Only the settings needed to mount the API and choose its key store are filled in; `meta` is
  // passed in so that a test can leave a setting out.
  std::shared_ptr<apidef::APIDefinition> Definition(record::Json meta) {
    auto d = std::make_shared<apidef::APIDefinition>();
    d->APIID = "dir";
    d->OrgID = "org-7";
    d->Proxy.ListenPath = "/dir/";
    d->AuthProvider.StorageEngine = "ldap";
    d->AuthProvider.Meta = std::move(meta);
    return d;
  }
  // The port comes from the running slapd. The session is read from "description", the attribute
  // that holds the JSON in the seeded entry.
  record::Json Meta() const {
    return {{"ldap_server", "127.0.0.1"},
            {"ldap_port", directory_.port()},
            {"base_dn", test_support::SlapdServer::people()},
            {"attributes", record::Json::array({"description"})},
            {"session_attribute_name", "description"},
            {"search_string", "(uid=ORVKEYID)"}};
  }
  std::shared_ptr<const World> Load(std::shared_ptr<apidef::APIDefinition> d) {
    // The chain has the key check as its only step, so a 200 means that the key was accepted and
    // the final handler was reached.
    ChainFactory make_chain = [](const std::shared_ptr<const middleware::ApiContext>&,
                                 const std::shared_ptr<LoadScope>&) {
      ChainParts parts;
      parts.steps = {std::make_shared<middleware::keyauth::AuthKey>()};
      parts.final_handler = [](middleware::Exchange& x) { x.response.Write("through"); };
      return parts;
    };
    auto templates = *middleware::ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
    return LoadApps({d}, nullptr, make_chain, templates, stores_);
  }
  // Serves on the first API's chain directly, without the router, so the caller must have made
  // sure that `apis` is not empty.
  static int Status(const World& world, const std::string& key) {
    platform::http::Request request;
    request.method = "GET";
    request.path = "/dir/x";
    request.headers.Set("Authorization", key);
    platform::http::Response response;
    world.apis[0].chain->Serve(request, response);
    return response.Status();
  }

  // Members are built before SetUp runs, so both servers are up when the client is made. They are
  // destroyed in reverse order, so the fixture lets go of its stores before the servers stop.
  test_support::RedisServer redis_;
  test_support::SlapdServer directory_{kDirectoryKey};
  std::shared_ptr<const middleware::NodeStores> stores_;
};

// One key exists only in the directory, one only in the node's store and one in neither. The first
// two must pass and the third must get 403, which shows that both stores are consulted.
TEST_F(LdapKeyStore, KeysOfTheDirectoryAndOfTheNodeStoreOpenTheApi) {
  auto world = Load(Definition(Meta()));
  ASSERT_EQ(world->apis.size(), 1u);
  // A store of the API's own must be present; otherwise the directory would not take part in the
  // checks below.
  ASSERT_NE(world->apis[0].chain->api().auth_keys, nullptr);

  user::SessionState node_key;
  node_key.OrgID = "org-7";
  ASSERT_TRUE(stores_->keys->UpdateSession("node-key-1", node_key, 0, false));
  EXPECT_EQ(Status(*world, "directory-key-1"), 200);
  EXPECT_EQ(Status(*world, "node-key-1"), 200);
  EXPECT_EQ(Status(*world, "directory-key-2"), 403);
  // The directory is read-only: the recreated session was not written to the node's store.
  EXPECT_EQ(redis_.Command({"EXISTS", "apikey-directory-key-1"}), "0");
}

// Removing a single required setting must keep the API out of the world altogether, rather than
// leave it served with the node's keys alone. The log count checks that this is reported exactly
// once.
TEST_F(LdapKeyStore, ApiWithIncompleteDirectorySettingsIsNotServed) {
  test_support::LogCapture log;
  auto meta = Meta();
  meta.erase("search_string");
  auto world = Load(Definition(meta));
  EXPECT_TRUE(world->apis.empty());
  EXPECT_EQ(log.Count("API not loaded: its key store cannot be made"), 1) << log.Text();
}

}  // namespace
}  // namespace orv::gatewaylib::loader
