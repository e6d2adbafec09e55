// An OAuth API on a worker node: its codes, grants, clients and the tokens' key sessions live in
// the management service's store, reached over the RPC link, and the service's key-space updates
// revoke tokens there; the clients' token lists live in the node's own Redis, when it has one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/gateway_host/oauth_host_fixture.hpp"
#include "tests/support/gateway_host/rpc_key_service.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"

namespace orv::test_support {
namespace {

namespace gw = gatewaylib;

// A loopback port bound but never listening: every connection to it is refused, and no other
// program can take it while the socket is open.
int RefusingPort(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("no loopback port to refuse connections on");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// The OAuth host's API "oa" and clients, handed out by the management service, whose store is
// the test's Redis; the node's own Redis refuses every connection.
class OAuthWorkerNode : public OAuthHost {
 protected:
  void SetUp() override {
    OAuthHost::SetUp();
    const std::string file = dir_.path() + "/apps/oa.json";
    Json api = record::ParseJsonOrThrow(ReadFile(file));
    api["auth_provider"] = {{"storage_engine", "rpc"}};
    std::filesystem::remove(file);
    service_ = std::make_unique<RpcKeyService>(redis_.address(),
                                               record::DumpJson(Json::array({api})));
    int port = 0;
    refusing_ = RefusingPort(port);
    PatchConf({{"storage", {{"host", "127.0.0.1"}, {"port", port}}},
               {"slave_options",
                {{"use_rpc", true},
                 {"connection_string", service_->address()},
                 {"api_key", "node-api-key"},
                 {"rpc_key", "org1"},
                 {"rpc_pool_size", 1}}}});
  }
  void TearDown() override {
    ::close(refusing_);
    OAuthHost::TearDown();
  }
  static std::string ReadFile(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  // Waits (up to 30 s) until the bearer token is refused; the status it last got.
  int WaitUntilRefused(const GatewayHostProcess& host, const std::string& token) {
    int got = BearerStatus(host, token);
    for (int i = 0; i < 300 && got == 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = BearerStatus(host, token);
    }
    return got;
  }

  std::unique_ptr<RpcKeyService> service_;
  int refusing_ = -1;
};

TEST_F(OAuthWorkerNode, TheCodeFlowStoresThroughTheLinkAndTheTokenIsABearerKey) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::string code = IssueCode(host);
  ASSERT_FALSE(code.empty());
  // The code, in the service's store for its 250 s.
  int code_ttl = std::stoi(Redis({"TTL", "oauth-data.oa.oauth-authorize." + code}));
  EXPECT_GT(code_ttl, 240);
  EXPECT_LE(code_ttl, 250);

  auto issued = Exchange(host, code);
  ASSERT_EQ(issued.status, 200) << issued.body;
  std::string token = Field(issued, "access_token");
  std::string refresh = Field(issued, "refresh_token");
  ASSERT_EQ(refresh.size(), 48u);
  std::string hashed = gw::storage::HashKey(token);
  ASSERT_NE(hashed, token);

  // The grant under the token's digest, the refresh grant and the token's key session, all in
  // the service's store; the code is gone from it.
  int ttl = std::stoi(Redis({"TTL", "oauth-data.oa.oauth-access." + hashed}));
  EXPECT_GT(ttl, 3590);
  EXPECT_LE(ttl, 3600);
  int refresh_ttl = std::stoi(Redis({"TTL", "oauth-data.oa.oauth-refresh." + refresh}));
  EXPECT_GT(refresh_ttl, 1209590);
  EXPECT_LE(refresh_ttl, 1209600);
  auto session = record::ParseJsonOrThrow(Redis({"GET", "apikey-" + hashed}));
  EXPECT_EQ(session["oauth_client_id"], "c1");
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-authorize." + code}), "0");
  // Token lists are sorted sets, which the link does not carry: they are kept in the node's own
  // Redis, which this node lacks, and never in the service's store.
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-client-tokens.c1"}), "0");

  // The node reads the key session and the client through the link.
  EXPECT_EQ(BearerStatus(host, token), 200);
  EXPECT_NE(BearerStatus(host, "org1" + std::string(32, 'f')), 200);
  // The code went with its first exchange.
  auto again = Exchange(host, code);
  EXPECT_EQ(Field(again, "error"), "invalid_grant") << again.body;

  // The key-change URL hears of the token, as from any node.
  auto sent = KeyChanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("X-Orv-Shared-Secret"), "shared");
  EXPECT_EQ(record::ParseJsonOrThrow(sent[0].body), (Json{{"auth_code", code},
                                                          {"new_oauth_token", token},
                                                          {"refresh_token", refresh},
                                                          {"old_refresh_token", ""},
                                                          {"notification_type", "new"}}));

  // Revoked at the node, the grant and the key session leave the service's store.
  auto revoked =
      Send(host.url() + "/oa/oauth/revoke", "POST", "token=" + token, Basic("c1:s1"));
  EXPECT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + hashed}), "0");
  EXPECT_NE(WaitUntilRefused(host, token), 200);
}

// The service has no read-and-delete: a code is taken by the node whose deletion removed it.
TEST_F(OAuthWorkerNode, OneCodeExchangedTwiceAtOnceIssuesOneToken) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(TokensFromTwoExchangesAtOnce(host, IssueCode(host)), 1) << round;
  }
}

TEST_F(OAuthWorkerNode, TheServicesKeySpaceUpdateRevokesATokenThroughTheLink) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::string token = ClientToken(host, "c1:s1");
  std::string kept = ClientToken(host, "c2:s2");
  ASSERT_EQ(BearerStatus(host, token), 200);
  std::string hashed = gw::storage::HashKey(token);
  ASSERT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "1");

  service_->QueueKeySpaceUpdate({token + ":oa:oAuthRevokeAccessToken"});
  EXPECT_NE(WaitUntilRefused(host, token), 200);
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + hashed}), "0");
  EXPECT_EQ(BearerStatus(host, kept), 200);
}

// A client's token list lives in the node's own Redis: without one, revoking all of a client's
// tokens says that they cannot be found rather than that they were revoked.
TEST_F(OAuthWorkerNode, RevokingAllOfAClientsTokensWithoutTheNodesRedisIsNoFalseSuccess) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::string token = ClientToken(host, "c1:s1");
  auto all = Send(host.url() + "/oa/oauth/revoke_all", "POST", "client_id=c1&client_secret=s1",
                  FormOnly());
  EXPECT_EQ(all.status, 400) << all.body;
  EXPECT_EQ(Field(all, "message"), "cannot retrieve client tokens");
  EXPECT_EQ(BearerStatus(host, token), 200);
}

// A worker node with a Redis of its own: the token lists, which the link does not carry, are kept
// there, so revoking all of a client's tokens works and is told to the node's peers there.
class OAuthWorkerNodeWithRedis : public OAuthWorkerNode {
 protected:
  void SetUp() override {
    OAuthWorkerNode::SetUp();
    PatchConf({{"storage", {{"host", "127.0.0.1"}, {"port", node_redis_.port()}}}});
  }
  RedisServer node_redis_;
};

TEST_F(OAuthWorkerNodeWithRedis, TokenListsLiveInTheNodesRedisAndRevokingAllUsesThem) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::string first = ClientToken(host, "c1:s1");
  std::string second = ClientToken(host, "c1:s1");
  std::string others = ClientToken(host, "c2:s2");
  const std::string list = "oauth-data.oa.oauth-client-tokens.c1";
  EXPECT_EQ(node_redis_.Command({"ZCARD", list}), "2");
  EXPECT_EQ(Redis({"EXISTS", list}), "0");
  std::string hashed = gw::storage::HashKey(first);
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "1");
  EXPECT_EQ(node_redis_.Command({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "0");
  EXPECT_EQ(node_redis_.Command({"EXISTS", "apikey-" + hashed}), "0");

  RedisMonitor monitor(node_redis_.address());
  auto all = Send(host.url() + "/oa/oauth/revoke_all", "POST", "client_id=c1&client_secret=s1",
                  FormOnly());
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(Field(all, "message"), "tokens revoked successfully");
  int told = 0;
  for (const auto& command : monitor.Take()) {
    const std::string publish = "PUBLISH orv.cluster.notifications ";
    if (!command.starts_with(publish)) continue;
    auto sent = record::ParseJsonOrThrow(command.substr(publish.size()));
    if (sent["command"] == "KeySpaceUpdateNotification" &&
        (sent["payload"] == first + "," + second || sent["payload"] == second + "," + first)) {
      ++told;
    }
  }
  EXPECT_EQ(told, 1);
  EXPECT_NE(WaitUntilRefused(host, first), 200);
  EXPECT_NE(WaitUntilRefused(host, second), 200);
  EXPECT_EQ(BearerStatus(host, others), 200);
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-access." + hashed}), "0");
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + hashed}), "0");
  EXPECT_EQ(node_redis_.Command({"ZCARD", list}), "0");
}

}  // namespace
}  // namespace orv::test_support
