/*
 * Checks how a profile becomes an initialised provider, and what comes back when it can't.
 * GetQuelpProfile looks a profile up by id in a store and builds its provider, GetProfileProvider
 * builds one from a profile already in hand, and hackProviderConf turns a JSON configuration into
 * the text that Init receives. The fixture registers a recording kind, which lets the tests
 * inspect what Init was given, and a kind without a maker. A static flag makes Init fail on
 * demand, and the fixture's constructor resets it before each of its tests.
 */
#include "identitybroker/providerkinds/provider_factory.hpp"

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providerkinds/provider_kinds.hpp"
#include "identitybroker/quelp/identity-handlers/orv_identity_handler.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/memory_backend.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;

// A provider kind of the tests' own: it keeps what Init was given.
class RecordingProvider : public quelp::QuelpProvider {
 public:
  // Static because the factory creates the instance itself, which leaves a test no object to
  // prepare beforehand.
  static inline bool fail_init = false;
  void Handle(http::Response&, const http::Request&, const quelp::PathParams&) override {}
  void HandleCallback(http::Response&, const http::Request&, error::ErrorHandler) override {}
  void HandleMetadata(http::Response&, const http::Request&) override {}
  Status Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
              std::string_view config_json) override {
    // Everything is recorded before the failure check, so a provider whose Init failed can still
    // be inspected; ProviderComesBackWithItsInitError relies on that.
    handler_ = std::move(handler);
    profile_id = profile.ID;
    config = std::string(config_json);
    if (fail_init) return Fail("bad provider configuration");
    return Ok();
  }
  std::string Name() const override { return "TestProvider"; }
  quelp::ProviderType ProviderType() const override {
    return std::string(quelp::kPassthroughProvider);
  }
  bool UseCallback() const override { return false; }

  std::shared_ptr<quelp::IdentityHandler> handler_;
  std::string profile_id;
  std::string config;
};

class ProviderFactoryTest : public ::testing::Test {
 protected:
  ProviderFactoryTest() {
    // The table of kinds is process-wide, so constructing the fixture again merely replaces these
    // two entries.
    RegisterProviderKind("TestProvider", [] { return std::make_shared<RecordingProvider>(); });
    // A null maker makes the name known but impossible to build, which gives "is not available"
    // instead of "invalid provider name".
    RegisterProviderKind("UnbuiltProvider", nullptr);
    RecordingProvider::fail_init = false;
    api_.DashboardConfig = {"http://dash", "3000", "admin"};
  }
  // Every call stores under the id p1. `handler_config` is JSON text, so the default becomes a
  // JSON null. A failed ASSERT in here leaves only this helper, not the calling test.
  void Store(const char* provider, std::string_view action, const char* handler_config = "null") {
    quelp::Profile p;
    p.ID = "p1";
    p.OrgID = "org9";
    p.ProviderName = provider;
    p.ActionType = std::string(action);
    p.IdentityHandlerConfig = record::ParseJsonOrThrow(handler_config);
    ASSERT_TRUE(profiles_.SetKey(p.ID, p.OrgID, p));
  }

  test_support::MemoryBackend profiles_;
  std::shared_ptr<test_support::MemoryBackend> cache_ =
      std::make_shared<test_support::MemoryBackend>();
  orvapi::OrvAPI api_;
  test_support::CapturedEntries quiet_{log::Own()};
};

TEST_F(ProviderFactoryTest, BuildsRegisteredKindWithHandlerOverCopiedClient) {
  Store("TestProvider", quelp::kGenerateOrLoginUserProfile);
  auto built = GetQuelpProfile(profiles_, cache_, "p1", api_);
  ASSERT_TRUE(built) << built.error().Message;
  auto* provider = dynamic_cast<RecordingProvider*>(built->get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->profile_id, "p1");
  // Store never sets ProviderConfig, and a default JSON value is written as the text "null".
  EXPECT_EQ(provider->config, "null");
  auto* handler = dynamic_cast<identityhandlers::OrvIdentityHandler*>(provider->handler_.get());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->API->DashboardConfig.AdminSecret, "admin");
  EXPECT_EQ(handler->Store, cache_);
  // The profile was stored under org9, yet the last organisation id the backend recorded is empty,
  // because the lookup by profile id names none.
  EXPECT_EQ(profiles_.org_ids.back(), "") << "looked up in any organisation";
}

// Only a missing profile answers 404. Every later refusal shares one code and message, so the
// cause is what tells these cases apart.
TEST_F(ProviderFactoryTest, RefusalsAnswer404Or400) {
  struct Case {
    const char* name;
    const char* provider;
    std::string action;
    const char* handler_config;
    bool fail_provider_init;
    const char* id;
    int code;
    std::string message;
    std::string cause;
  };
  const std::string login(quelp::kGenerateOrLoginUserProfile);
  for (const auto& c : {
           Case{"unknown id", "TestProvider", login, "null", false, "nope", 404,
                "Profile nope not found", "not found"},
           Case{"name differs in case", "socialprovider", login, "null", false, "p1", 400,
                "Could not initialise provider", "invalid provider name"},
           Case{"kind not built", "UnbuiltProvider", login, "null", false, "p1", 400,
                "Could not initialise provider", "provider kind UnbuiltProvider is not available"},
           Case{"no handler for action", "TestProvider", "Other", "null", false, "p1", 400,
                "Could not initialise provider", "no identity handler for action Other"},
           Case{"handler settings refused", "TestProvider",
                std::string(quelp::kGenerateTemporaryAuthToken), R"({"TokenAuth":{}})", false, "p1",
                400, "Could not initialise provider", "Base API cannot be empty"},
           Case{"provider init fails", "TestProvider", login, "null", true, "p1", 400,
                "Could not initialise provider", "bad provider configuration"},
       }) {
    // The unknown-id case stores p1 as well, so its lookup fails because of the id "nope" and not
    // because the store is empty.
    Store(c.provider, c.action, c.handler_config);
    // Assigned for every case, so one case's setting cannot reach the next.
    RecordingProvider::fail_init = c.fail_provider_init;
    auto built = GetQuelpProfile(profiles_, cache_, c.id, api_);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().Code, c.code) << c.name;
    EXPECT_EQ(built.error().Message, c.message) << c.name;
    ASSERT_TRUE(built.error().Error) << c.name;
    EXPECT_EQ(built.error().Error->message, c.cause) << c.name;
  }
}

TEST_F(ProviderFactoryTest, ProviderComesBackWithItsInitError) {
  quelp::Profile p;
  p.ProviderName = "TestProvider";
  p.ActionType = std::string(quelp::kGenerateOrLoginUserProfile);
  p.ProviderConfig = record::ParseJsonOrThrow(R"({"Key":"v"})");
  RecordingProvider::fail_init = true;
  auto built = GetProfileProvider(p, api_, cache_);
  // The result carries both parts at once: the error is set and the provider is still there,
  // holding the configuration text it was given.
  ASSERT_TRUE(built.error);
  ASSERT_NE(built.provider, nullptr);
  EXPECT_EQ(dynamic_cast<RecordingProvider*>(built.provider.get())->config, R"({"Key":"v"})");
}

TEST(HackProviderConf, UnwritableValueGivesEmptyTextAndWarning) {
  test_support::CapturedEntries captured(log::Own());
  // The byte 0xff never occurs in valid UTF-8, so this string cannot be written as JSON; the
  // caller gets empty text and one log entry instead of an exception.
  EXPECT_EQ(hackProviderConf(record::Json("\xff\xfe")), "");
  EXPECT_EQ(captured.Count("Failure in JSON conversion"), 1);
  // A null value is writable and gives "null", which keeps it distinct from the empty text of a
  // failure.
  EXPECT_EQ(hackProviderConf(record::Json()), "null");
}

}  // namespace
}  // namespace orv::identitybroker::providers
