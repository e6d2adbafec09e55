#pragma once
// Key tests on the embedded store with a stub gateway on a free loopback port behind the
// process-wide gateway client, and the key events the server emitted.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/api_names.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::dashboard::keys::testing {

using test_support::CannedResponse;
using test_support::HttpStub;

inline constexpr std::string_view kGatewaySecret = "gateway-secret";

// One emitted "key_event" or "hashed_key_event": event|key|org|type|suppress|developer.
class KeyEvents {
 public:
  static KeyEvents& Get() {
    static KeyEvents* events = [] {
      auto* e = new KeyEvents();
      for (auto name : {gatewaylink::kKeyEvent, gatewaylink::kHashedKeyEvent}) {
        services::Emitter().OnTyped<gatewaylink::KeyEventArgs>(
            std::string(name), [e, name](const gatewaylink::KeyEventArgs& a) {
              e->Add(std::string(name) + "|" + a.key + "|" + a.orgID + "|" + a.eventType + "|" +
                     a.suppressResetKey + "|" + a.devID);
            });
      }
      return e;
    }();
    return *events;
  }
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class KeysTest : public users::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ConfigureGateway([](config::Config&) {});
    UseStoredApiNames();
    KeyEvents::Get().Take();
  }

  // Applies `edit` after pointing the gateway client at the stub.
  void ConfigureGateway(const std::function<void(config::Config&)>& edit) {
    const int port = gateway_.port();
    Configure([&](config::Config& c) {
      c.OrvApi.Host = "http://127.0.0.1";
      c.OrvApi.Port = std::to_string(port);
      c.OrvApi.Secret = std::string(kGatewaySecret);
      edit(c);
    });
    Orv().Init();
  }

  static std::vector<std::string> Events() { return KeyEvents::Get().Take(); }

  // A stored API of the organisation under the public id `api_id`.
  static void StoreApi(const std::string& org, const std::string& api_id) {
    apis::ApiDefinition api;
    api.APIDefinition.Name = "API " + api_id;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.UseStandardAuth = true;
    auto id = api.InsertWithID();
    ASSERT_TRUE(id) << id.error().message;
  }
  // A stored policy; its object id.
  static std::string StorePolicy(Policy p) {
    auto id = portal::PortalDBHandler{}.Insert(p);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }

  HttpStub gateway_{CannedResponse{.status = 404, .body = R"({"message":"not found"})"}};
};

}  // namespace orv::dashboard::keys::testing
