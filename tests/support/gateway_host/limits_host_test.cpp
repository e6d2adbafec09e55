// Rate limits and quotas as a client of a gateway node sees them, over a real Redis: the
// API-wide rate limit by each rate method, a key's quota and rate limit with their events,
// health windows and headers, the rate-limit report route and the quota trigger monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "gatewaylib/storage/key_hash.hpp"
#include "tests/support/gateway_host/keyed_host_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::test_support {
namespace {

class LimitsHost : public KeyedGatewayHost {
 protected:
  void SetUp() override {
    KeyedGatewayHost::SetUp();
    std::ofstream(dir_.path() + "/event.tmpl") << "{{.Type}}|{{.Meta.Message}}|{{.Meta.Key}}";
    std::ofstream(dir_.path() + "/trigger.tmpl") << "{{.Type}}|{{.Meta.trigger_limit}}";
  }
  // A webhook of `events` to the stub, its body "<type>|<message>|<key>".
  Json Webhooks(std::vector<std::string> events) const {
    Json handlers = Json::object();
    for (const auto& event : events) {
      handlers[event] = Json::array({{{"handler_name", "eh_web_hook_handler"},
                                      {"handler_meta",
                                       {{"method", "POST"},
                                        {"target_path", hooks_.url() + "/hook"},
                                        {"template_path", dir_.path() + "/event.tmpl"}}}}});
    }
    return {{"events", handlers}};
  }
  void WriteKeyedApi(const std::string& id, const Json& extra) {
    Json keyed = {{"use_keyless", false}, {"use_standard_auth", true}, {"org_id", "org1"}};
    keyed.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", keyed);
  }
  void WriteKey(const std::string& key, const std::string& api,
                const std::function<void(gatewaylib::user::SessionState&)>& more) {
    gatewaylib::user::SessionState s;
    s.OrgID = "org1";
    s.AccessRights[api].APIID = api;
    s.AccessRights[api].Versions = {"Default"};
    more(s);
    ASSERT_TRUE(keys_->UpdateSession(key, s, 0, false));
  }
  // The bodies the hook stub got, once at least `count` have come (events go out in the
  // background), in the order they came.
  std::vector<std::string> HookBodies(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hooks_.Requests().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more on its way
    std::vector<std::string> bodies;
    for (const auto& request : hooks_.Requests()) bodies.push_back(request.body);
    return bodies;
  }

  HttpStub hooks_;
};

std::string SettledZcard(const RedisServer& redis, const std::string& key,
                         const std::string& want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string count = redis.Cli({"ZCARD", key});
  while (count != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = redis.Cli({"ZCARD", key});
  }
  return count;
}

// The in-memory limiter decides on the I/O thread; the rolling window and the sentinel ask
// Redis through the I/O thread's pipelined connection.
TEST_F(LimitsHost, TheApiWideRateLimitRefusesTheSixthRequestByEveryMethod) {
  struct Case {
    const char* method;
    Json conf;
    bool window;  // the rolling window holds every request
  } cases[] = {
      {"in-memory", Json::object(), false},
      {"rolling window", {{"enable_redis_rolling_limiter", true}}, true},
      {"sentinel", {{"enable_sentinel_rate_limiter", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    redis_.Cli({"FLUSHALL"});
    PatchConf({{"enable_redis_rolling_limiter", false}, {"enable_sentinel_rate_limiter", false}});
    PatchConf(c.conf);
    // 5 per minute rather than per second: six requests in a row stay within the window even
    // on a busy machine.
    WriteApi("open.json", "open", "/open/",
             {{"org_id", "org1"},
              {"global_rate_limit", {{"rate", 5}, {"per", 60}}},
              {"event_handlers", Webhooks({"RatelimitExceeded"})}});
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(Get(host.url() + "/open/x").status, 200) << i;
    auto sixth = Get(host.url() + "/open/x");
    EXPECT_EQ(sixth.status, 429);
    EXPECT_EQ(ErrorText(sixth), "API Rate limit exceeded");
    const std::string window = "rate-limit-" + gatewaylib::storage::HashKey("apilimiter-org1open");
    EXPECT_EQ(redis_.Cli({"ZCARD", window}), c.window ? "6" : "0");
    auto bodies = HookBodies(1);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back(), "RatelimitExceeded|API Rate Limit Exceeded|****open");
    hooks_.ClearRequests();
  }
}

TEST_F(LimitsHost, AKeyOverItsQuotaIsRefusedWithItsEventAndHealthSample) {
  PatchConf(
      {{"health_check", {{"enable_health_checks", true}, {"health_check_value_timeouts", 60}}}});
  WriteKeyedApi("q", {{"event_handlers", Webhooks({"QuotaExceeded"})}});
  WriteKey("org1key-quota", "q", [](auto& s) {
    s.QuotaMax = 3;
    s.QuotaRemaining = 3;
    s.QuotaRenewalRate = 3600;
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::vector<platform::curl::Header> key = {{"Authorization", "org1key-quota"}};
  for (std::string remaining : {"2", "1", "0"}) {
    auto passed = Get(host.url() + "/q/x", key);
    EXPECT_EQ(passed.status, 200) << passed.body;
    EXPECT_EQ(HeaderValue(passed, "X-RateLimit-Remaining"), remaining);
  }
  auto refused = Get(host.url() + "/q/x", key);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(ErrorText(refused), "Quota exceeded");

  const std::string hash = gatewaylib::storage::HashKey("org1key-quota");
  EXPECT_EQ(redis_.Cli({"GET", "quota-" + hash}), "4");
  int ttl = std::stoi(redis_.Cli({"TTL", "quota-" + hash}));
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, 3600);
  EXPECT_EQ(SettledZcard(redis_, "q.QuotaViolation", "1"), "1");
  EXPECT_EQ(HookBodies(1),
            std::vector<std::string>{"QuotaExceeded|Key Quota Limit Exceeded|****uota"});

  // The report route answers the key's figures as stored: the session is written back when
  // a quota period begins (the first request), not on every request.
  auto report = Get(host.url() + "/q/orv/rate-limits/", key);
  ASSERT_EQ(report.status, 200) << report.body;
  auto figures = record::ParseJsonOrThrow(report.body);
  EXPECT_EQ(figures["quota"]["quota_max"], 3);
  EXPECT_EQ(figures["quota"]["quota_remaining"], 2);
  auto renews = figures["quota"]["quota_renews"].get<std::int64_t>();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_GT(renews, now + 3500);
  EXPECT_LE(renews, now + 3600);
}

TEST_F(LimitsHost, AKeysRateLimitRefusesPastItsRateInItsScope) {
  PatchConf({{"enable_redis_rolling_limiter", true}});
  WriteKeyedApi("r", {{"disable_quota", true}});
  WriteKey("org1key-rate", "r", [](auto& s) {
    s.Rate = 3;
    s.Per = 60;
    s.AccessRights["r"].AllowanceScope = "team";
    s.AccessRights["r"].Limit = gatewaylib::user::APILimit{.Rate = 3, .Per = 60};
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::vector<platform::curl::Header> key = {{"Authorization", "org1key-rate"}};
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Get(host.url() + "/r/x", key).status, 200) << i;
  auto refused = Get(host.url() + "/r/x", key);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(ErrorText(refused), "Rate limit exceeded");
  const std::string hash = gatewaylib::storage::HashKey("org1key-rate");
  EXPECT_EQ(redis_.Cli({"ZCARD", "rate-limit-team-" + hash}), "4");
  EXPECT_EQ(redis_.Cli({"EXISTS", "quota-team-" + hash}), "0") << "quota off";
}

// A key given without its organisation prefix counts against the prefixed key's limits, by
// every rate method and for the quota: the third request of the pair is refused.
TEST_F(LimitsHost, AKeyWithoutItsOrganisationPrefixSharesTheKeysCounters) {
  WriteKeyedApi("sr", {{"disable_quota", true}});
  WriteKeyedApi("sq", {{"disable_rate_limit", true}});
  struct Case {
    std::string name;
    Json conf;
    std::string api;
    int refused;
  } cases[] = {
      {"memory", Json::object(), "sr", 429},
      {"rolling", {{"enable_redis_rolling_limiter", true}}, "sr", 429},
      {"sentinel", {{"enable_sentinel_rate_limiter", true}}, "sr", 429},
      {"quota", Json::object(), "sq", 403},
  };
  for (const auto& c : cases) {
    const std::string key = "key-" + c.name;
    WriteKey("org1" + key, c.api, [](auto& s) {
      s.Rate = 2;
      s.Per = 60;
      s.QuotaMax = 2;
      s.QuotaRemaining = 2;
      s.QuotaRenewalRate = 3600;
    });
    PatchConf(c.conf);
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    const std::string path = host.url() + "/" + c.api + "/x";
    EXPECT_EQ(Get(path, {{"Authorization", "org1" + key}}).status, 200) << c.name;
    EXPECT_EQ(Get(path, {{"Authorization", key}}).status, 200) << c.name;
    EXPECT_EQ(Get(path, {{"Authorization", key}}).status, c.refused) << c.name;
    EXPECT_EQ(Get(path, {{"Authorization", "org1" + key}}).status, c.refused) << c.name;
  }
}

TEST_F(LimitsHost, QuotaTriggersReachTheMonitorsWebhookOncePerThreshold) {
  PatchConf({{"monitor",
              {{"enable_trigger_monitors", true},
               {"monitor_user_keys", true},
               {"global_trigger_limit", 80},
               {"configuration",
                {{"method", "POST"},
                 {"target_path", hooks_.url() + "/monitor"},
                 {"template_path", dir_.path() + "/trigger.tmpl"},
                 {"event_timeout", 60}}}}}});
  WriteKeyedApi("m", {{"disable_rate_limit", true}});
  WriteKey("org1key-monitor", "m", [](auto& s) {
    s.QuotaMax = 10;
    s.QuotaRemaining = 10;
    s.QuotaRenewalRate = 3600;
    s.Monitor.TriggerLimits = {50};
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(Get(host.url() + "/m/x", {{"Authorization", "org1key-monitor"}}).status, 200) << i;
  }
  // Requests 5 to 7 reach the key's 50 %, 8 to 10 the global 80 %; below 50 % nothing fires.
  // The webhook's event time-out holds back repeats of a body once one was delivered (events
  // handled at the same moment may both go: the time-out is kept only after delivery).
  auto bodies = HookBodies(2);
  std::vector<std::string> distinct;
  for (const auto& body : bodies) {
    if (std::find(distinct.begin(), distinct.end(), body) == distinct.end())
      distinct.push_back(body);
  }
  // Each event's delivery is sent on its own: they may arrive in either order.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::string>{"TriggerExceeded|50", "TriggerExceeded|80"}));
  EXPECT_LE(bodies.size(), 6u);
}

// The organisation's own session ("orgkey.org1"), as the management server writes it.
class OrgMonitorHost : public LimitsHost {
 protected:
  void SetUp() override {
    LimitsHost::SetUp();
    orgs_ = std::make_shared<gatewaylib::session::SessionManager>(
        std::make_shared<gatewaylib::storage::RedisCluster>(client_, "orgkey.", false));
    PatchConf({{"enforce_org_quotas", true}});
    WriteKeyedApi("o", {{"disable_rate_limit", true}, {"disable_quota", true}});
    WriteKey("org1key-member", "o", [](auto&) {});
  }
  void WriteOrg(const std::function<void(gatewaylib::user::SessionState&)>& more) {
    gatewaylib::user::SessionState org;
    org.OrgID = "org1";
    org.QuotaMax = -1;
    more(org);
    ASSERT_TRUE(orgs_->UpdateSession("org1", org, 0, false));
  }
  platform::curl::HttpResponse Call(const GatewayHostProcess& host) {
    return Get(host.url() + "/o/x", {{"Authorization", "org1key-member"}});
  }

  std::shared_ptr<gatewaylib::session::SessionManager> orgs_;
};

TEST_F(OrgMonitorHost, InlineTheOrganisationsLimitsRefuseWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(gatewaylib::user::SessionState&)> org;
    int passing;  // requests that pass before the refusal
    std::string reply;
  } cases[] = {
      {"inactive", [](auto& o) { o.IsInactive = true; }, 0,
       "this organisation access has been disabled, please contact your API administrator"},
      {"quota",
       [](auto& o) {
         o.QuotaMax = 2;
         o.QuotaRenewalRate = 3600;
       },
       2, "This organisation quota has been exceeded, please contact your API administrator"},
      {"rate",
       [](auto& o) {
         o.Rate = 2;
         o.Per = 60;
       },
       2, "This organisation rate limit has been exceeded, please contact your API administrator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    redis_.Cli({"FLUSHALL"});
    WriteKey("org1key-member", "o", [](auto&) {});
    WriteOrg(c.org);
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    for (int i = 1; i <= c.passing; ++i) EXPECT_EQ(Call(host).status, 200) << i;
    auto refused = Call(host);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(ErrorText(refused), c.reply);
  }
}

TEST_F(OrgMonitorHost, AnOrganisationWithoutASessionIsNotLimited) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(host).status, 200);
  EXPECT_EQ(redis_.Cli({"EXISTS", "orgkey.org1"}), "0");
}

// Off-thread, a request is judged by the verdicts of the organisation's earlier requests: the
// third passes on the verdicts of the first two; once the third's verdict (over the quota) is
// stored, the next is refused.
TEST_F(OrgMonitorHost, OffThreadTheVerdictOfEarlierRequestsDecides) {
  PatchConf({{"experimental_process_org_off_thread", true}});
  WriteOrg([](auto& o) {
    o.QuotaMax = 2;
    o.QuotaRenewalRate = 3600;
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Call(host).status, 200) << i;
  const std::string hash = gatewaylib::storage::HashKey("org1");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (redis_.Cli({"GET", "quota-" + hash}) != "3" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The counter is written before the verdict is stored: the next requests see it soon.
  platform::curl::HttpResponse refused = Call(host);
  while (refused.status == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    refused = Call(host);
  }
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(ErrorText(refused),
            "This organization access has been disabled or quota/rate limit is exceeded, please "
            "contact your API administrator");
}

}  // namespace
}  // namespace orv::test_support
