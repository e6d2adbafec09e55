#pragma once
// A gateway node serving an OAuth API "oa" (listen path "/oa/", organisation "org1", rate limit
// and quota off) over the test Redis: clients "c1" (secret "s1") and "c2" (secret "s2") with
// redirect URI "http://client.example/cb" and policy "p1" (access to "oa"), key-change
// notifications to a stub, the node's secret "test-secret".
#include <chrono>
#include <fstream>
#include <latch>
#include <regex>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::test_support {

inline constexpr std::string_view kOAuthRedirect = "http://client.example/cb";
inline constexpr std::string_view kLoginPage = "http://login.example/page";

// A text member of a JSON answer; empty when there is none.
inline std::string Field(const platform::curl::HttpResponse& response, const std::string& name) {
  auto body = record::ParseJsonOrDiscarded(response.body);
  return body.is_object() && body.contains(name) && body[name].is_string()
             ? body[name].get<std::string>()
             : std::string();
}

class OAuthHost : public GatewayHost {
 protected:
  void SetUp() override {
    GatewayHost::SetUp();
    PatchConf({{"hash_keys", true},
               {"node_secret", "node-secret"},
               {"policies", {{"policy_record_name", dir_.path() + "/policies.json"}}}});
    gatewaylib::config::SetGlobal([](gatewaylib::config::Config& c) { c.HashKeys = true; });
    std::ofstream(dir_.path() + "/policies.json") << record::DumpJson(
        Json{{"p1",
              {{"id", "p1"},
               {"org_id", "org1"},
               {"active", true},
               {"rate", 1000},
               {"per", 1},
               {"quota_max", -1},
               {"access_rights", {{"oa", {{"api_id", "oa"}, {"versions", {"Default"}}}}}}}}});
    WriteOAuthApi("oa", "/oa/");
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    client_ = platform::redis::NewClient(options);
    keys_ = std::make_shared<gatewaylib::session::SessionManager>(
        std::make_shared<gatewaylib::storage::RedisCluster>(client_, "apikey-", true));
    AddClients("oa");
  }
  // Clients c1 and c2 of the API.
  void AddClients(const std::string& api_id) {
    for (const auto& [id, secret] : {std::pair{"c1", "s1"}, std::pair{"c2", "s2"}}) {
      gatewaylib::oauth::OAuthClient client{.ClientID = id,
                                            .ClientSecret = secret,
                                            .ClientRedirectURI = std::string(kOAuthRedirect),
                                            .PolicyID = "p1"};
      ASSERT_TRUE(Storage(api_id).SetClient(id, "org1", client, false));
    }
  }
  void TearDown() override { gatewaylib::config::SetGlobal(gatewaylib::config::Config{}); }

  // An OAuth API of org1 allowing every grant, its key changes sent to the stub.
  void WriteOAuthApi(const std::string& id, const std::string& listen_path) {
    WriteApi(
        id + ".json", id, listen_path,
        {{"use_keyless", false},
         {"use_oauth2", true},
         {"org_id", "org1"},
         {"disable_rate_limit", true},
         {"disable_quota", true},
         {"oauth_meta",
          {{"allowed_access_types",
            {"authorization_code", "refresh_token", "password", "client_credentials", "assertion"}},
           {"allowed_authorize_types", {"code", "token"}},
           {"auth_login_redirect", std::string(kLoginPage)}}},
         {"notifications",
          {{"oauth_on_keychange_url", key_changes_.url() + "/keychange"},
           {"shared_secret", "shared"}}}});
  }
  gatewaylib::oauth::RedisOsinStorage Storage(const std::string& api_id) {
    return gatewaylib::oauth::RedisOsinStorage(
        std::make_shared<gatewaylib::storage::RedisCluster>(
            client_, gatewaylib::oauth::StoragePrefix(api_id), false),
        "org1", keys_);
  }

  static std::vector<platform::curl::Header> Basic(const std::string& credentials) {
    return {{"Authorization", "Basic " + base64::StdEncode(credentials)},
            {"Content-Type", "application/x-www-form-urlencoded"}};
  }
  static std::vector<platform::curl::Header> Owner() {
    return {{"X-Orv-Authorization", "test-secret"},
            {"Content-Type", "application/x-www-form-urlencoded"}};
  }
  static std::vector<platform::curl::Header> FormOnly() {
    return {{"Content-Type", "application/x-www-form-urlencoded"}};
  }

  // A code for c1 from the owner's backend, with key rules granting "oa".
  std::string IssueCode(const GatewayHostProcess& host, const std::string& scope = "") {
    auto answer =
        Send(host.url() + "/oa/orv/oauth/authorize-client", "POST",
             "response_type=code&client_id=c1&redirect_uri=" + std::string(kOAuthRedirect) +
                 "&scope=" + scope + "&key_rules=" + std::string(kKeyRules),
             Owner());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return record::ParseJsonOrDiscarded(answer.body).value("code", "");
  }
  platform::curl::HttpResponse Exchange(const GatewayHostProcess& host, const std::string& code) {
    return Send(host.url() + "/oa/oauth/token", "POST",
                "grant_type=authorization_code&code=" + code +
                    "&redirect_uri=" + std::string(kOAuthRedirect),
                Basic("c1:s1"));
  }
  // How many tokens two exchanges of the code, sent at the same moment, were issued; each
  // refused one must answer "invalid_grant".
  int TokensFromTwoExchangesAtOnce(const GatewayHostProcess& host, const std::string& code) {
    std::latch start(2);
    std::vector<platform::curl::HttpResponse> answers(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = Exchange(host, code);
      });
    }
    for (auto& t : threads) t.join();
    int issued = 0;
    for (const auto& answer : answers) {
      if (answer.status == 200) {
        ++issued;
      } else {
        EXPECT_EQ(Field(answer, "error"), "invalid_grant") << answer.body;
      }
    }
    return issued;
  }
  // A client-credentials token of the client.
  std::string ClientToken(const GatewayHostProcess& host, const std::string& credentials) {
    auto answer = Send(host.url() + "/oa/oauth/token", "POST", "grant_type=client_credentials",
                       Basic(credentials));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return record::ParseJsonOrDiscarded(answer.body).value("access_token", "");
  }
  // The status the API answers a request with the token as its bearer key.
  int BearerStatus(const GatewayHostProcess& host, const std::string& token) {
    return Get(host.url() + "/oa/x", {{"Authorization", "Bearer " + token}}).status;
  }
  std::string Redis(const std::vector<std::string>& command) { return redis_.Command(command); }
  // What the key-change URL was sent, once something came (or 5 s passed).
  std::vector<RecordedRequest> KeyChanges() {
    for (int i = 0; i < 100 && key_changes_.Hits("/keychange") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return key_changes_.Requests();
  }

  // Key rules granting "oa" (URL-safe as they stand in a form).
  static constexpr std::string_view kKeyRules =
      R"({"org_id":"org1","rate":1000,"per":1,"quota_max":-1,)"
      R"("access_rights":{"oa":{"api_id":"oa","versions":["Default"]}}})";

  HttpStub key_changes_;
  std::shared_ptr<platform::redis::Client> client_;
  std::shared_ptr<gatewaylib::session::SessionManager> keys_;
};

}  // namespace orv::test_support
