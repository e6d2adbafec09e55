// What the start-up prepares before the server answers, seen on a whole server started
// in-process with a real Redis and the embedded store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/startup/dev_session.hpp"
#include "dashboard/startup/server.hpp"
#include "emaildriver/registry.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

namespace services = dashboard::services;
namespace startup = dashboard::startup;
namespace fs = std::filesystem;
using test_support::DashboardConfig;
using test_support::DashboardFixture;
using test_support::LogCapture;
using test_support::TempDir;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Overwrites a value that is already set. Only the pointer to the name is kept, so the name must
  // outlive the object, as a constant does.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // Removes the variable altogether and does not bring back a value it had before.
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(StartUp, PreparesTheProcessWideObjects) {
  // Declared before the server and so destroyed after it: the directory is still there while the
  // server has its audit log open.
  TempDir audit_dir;
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.Audit.Enabled = true;
    c.Audit.Path = audit_dir.path() + "/audit.log";
  }});

  // The store's database is the default one of the embedded URL.
  ASSERT_NE(services::Store().DB(), nullptr);
  EXPECT_EQ(services::Store().DB()->name(), "orv");
  EXPECT_TRUE(fs::exists(server.dir() + "/store/orv.db"));

  // Every key family reaches the configured Redis under its own prefix.
  struct Family {
    services::RedisConnection* conn;
    std::string prefix;
  };
  // Writes through each connection and reads back through the test's own Redis client under the
  // full name, such as "orv-nonce-prefixprobe". The value is the prefix itself, so a connection
  // that used another family's prefix would be noticed.
  for (auto [conn, prefix] : {Family{&services::RedisConn, "orv-admin-api-"},
                              Family{&services::NonceConn, "orv-nonce-prefix"},
                              Family{&services::NodeNonceConn, "orv-node-prefix"},
                              Family{&services::NodeIDConn, "orv-nodeid-prefix"}}) {
    ASSERT_TRUE(conn->SetKey("probe", prefix, 0)) << prefix;
    EXPECT_EQ(server.redis().Command({"GET", prefix + "probe"}), prefix);
  }

  // The page templates are loaded.
  auto templates = dashboard::pages::PageTemplates();
  ASSERT_NE(templates, nullptr);
  for (const auto& def : dashboard::pages::TemplateDefinitions()) {
    EXPECT_TRUE(templates->Has(def.Name)) << def.Name;
  }

  // Prepared on the start's side threads, and in place once the preparation has returned:
  // the indexes of the API definitions and the portal's page templates.
  auto indexes =
      services::Store().DB()->GetCollection(dashboard::apis::kApisCollection)->ListIndexes();
  ASSERT_TRUE(indexes) << indexes.error().message;
  std::vector<std::string> index_names;
  for (const auto& index : *indexes) index_names.push_back(index.name);
  // Asks for a superset, so the collection may carry further indexes without breaking the test.
  EXPECT_THAT(index_names, ::testing::IsSupersetOf({"org_id_1", "api_id_1"}));
  auto portal_templates = dashboard::portal::PortalTemplates();
  ASSERT_NE(portal_templates, nullptr);
  EXPECT_TRUE(portal_templates->Has("catalogue.html"));

  // Compares with the registry's own entry, so it must be that very backend and not merely one of
  // the same kind.
  EXPECT_EQ(services::EmailHandler(), *emaildriver::FindEmailBackend("mock"));
  EXPECT_EQ(dashboard::services::Emitter().MaxListeners(), 100u);
  EXPECT_TRUE(dashboard::access::AuditLogOpen());
  EXPECT_TRUE(fs::exists(audit_dir.path() + "/audit.log"));
}

TEST(StartUp, GatewayClientTakesTheConfiguredControlApi) {
  // Has to exist before the server, because the edit callback reads its port while the fixture is
  // being built.
  test_support::HttpStub gateway({.body = R"({"keys":["k1"]})"});
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.OrvApi.Host = "http://127.0.0.1";
    c.OrvApi.Port = std::to_string(gateway.port());
    c.OrvApi.Secret = "gw-secret";
  }});
  auto keys = dashboard::keys::Orv().GetOrgKeyList();
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  // Has to be fatal: the lines below index the first request and would read past the end of an
  // empty list.
  ASSERT_EQ(gateway.Requests().size(), 1u);
  EXPECT_EQ(gateway.Requests()[0].target, "/orv/org/keys/");
  EXPECT_EQ(gateway.Requests()[0].Header("X-Orv-Authorization"), "gw-secret");
}

TEST(StartUp, InstallsTheConfiguredEmailBackend) {
  // The four cases cover the ways the settings combine. With notifications off the code is
  // ignored, so "smtp" still gives the mock. An unknown code leaves no backend and logs an error.
  // "smtp" without further settings logs a failed initialisation, yet the backend stays installed.
  struct Case {
    bool enabled;
    std::string code;
    const char* installed;  // code of the backend expected, nullptr for none
    const char* logged;     // an error line expected, nullptr for none
  };
  for (const auto& c : {Case{false, "smtp", "mock", nullptr}, Case{true, "mock", "mock", nullptr},
                        Case{true, "carrier-pigeon", nullptr, "Failed to initialise email handler"},
                        Case{true, "smtp", "smtp", "Email driver initialisation failed"}}) {
    SCOPED_TRACE(c.code);
    // Must come before the server, since the expected lines are written during its start.
    LogCapture log;
    DashboardFixture server({.edit = [&](config::Config& conf) {
      conf.EmailBackend.EnableEmailNotifications = c.enabled;
      conf.EmailBackend.Code = c.code;
    }});
    if (c.installed) {
      EXPECT_EQ(services::EmailHandler(), *emaildriver::FindEmailBackend(c.installed));
    } else {
      EXPECT_EQ(services::EmailHandler(), nullptr);
    }
    if (c.logged) {
      // Exactly one matching line is expected, so an error reported twice fails as well.
      EXPECT_EQ(log.Matching(c.logged).size(), 1u);
    }
  }
}

// A developer-mode home: the page templates as files, each saying where it came from, and the
// shipped e-mail templates (tests run in tests/ of the source tree, the shipped home is home/).
void WriteDevTemplates(const std::string& home) {
  // Copies the whole portal tree, so the only files of its own the developer-mode home needs are
  // the page templates written below.
  fs::copy(fs::current_path().parent_path() / "home/portal", home + "/portal",
           fs::copy_options::recursive);
  // The streams below cannot create directories, so the one for the page templates has to be there
  // first.
  fs::create_directories(home + "/webclient/app");
  for (const auto& def : dashboard::pages::TemplateDefinitions()) {
    // The file's text carries a placeholder and the template's name, which lets a test tell from
    // the rendered page which file was read: with Page set to "p", _nav.html renders as "dev p
    // _nav.html".
    std::ofstream(home + "/" + std::string(def.DevPath)) << "dev {{ .Page }} " << def.Name;
  }
}

TEST(StartUp, DeveloperModeReadsTemplatesFromHomeAndSignsInTheTestUser) {
  TempDir home;
  WriteDevTemplates(home.path());
  // Set before the server is built, because the token is picked up during the start.
  ScopedEnv token(startup::kDevSessionTokenVariable.data(), "dev-token-1");
  DashboardFixture server(
      {.edit = [&](config::Config& c) { c.HomeDir = home.path(); }, .flags = {.dev = true}});

  // The markup in the value shows that the template is executed as HTML: "<x>" has to come out as
  // "&lt;x&gt;".
  auto page = dashboard::pages::PageTemplates()->Execute("_nav.html", {{"Page", "<x>"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(*page, "dev &lt;x&gt; _nav.html");

  // Redis answers TTL with the seconds left, -1 for a key without expiry and -2 for a missing key.
  // Both negative answers fail the lower bound, which otherwise allows a minute between the start
  // and this check.
  auto ttl = std::stoll(server.redis().Command({"TTL", "orv-admin-api-dev-token-1"}));
  EXPECT_GT(ttl, startup::kDevSessionLifetime - 60);
  EXPECT_LE(ttl, startup::kDevSessionLifetime);
  // The bare token is the session's name here, while the raw Redis key above carries the
  // "orv-admin-api-" prefix.
  auto session = dashboard::access::UserSessions.GetSession("dev-token-1");
  ASSERT_TRUE(session) << session.error().message;
  const auto& user = session->UserData;
  EXPECT_EQ(user.FirstName, "Test");
  EXPECT_EQ(user.LastName, "test");
  EXPECT_EQ(user.EmailAddress, startup::kDevTestUserEmail);
  EXPECT_TRUE(user.Active);
  // The test user belongs to no organisation and holds no listed rights, though it is active and
  // has a valid id.
  EXPECT_TRUE(user.OrgID.empty());
  EXPECT_TRUE(user.Rights.empty());
  EXPECT_TRUE(user.Id.Valid());
}

// What a start leaves in Redis besides sessions: the node-ID pool it fills.
constexpr const char* kNodePoolOnly = "orv-nodeid-prefixnode-ids";

TEST(StartUp, NoTestSessionWithoutDeveloperModeOrToken) {
  TempDir home;
  WriteDevTemplates(home.path());
  {
    // The inner scope takes the token away again before the second start. The first start thus has
    // a token but no developer flag, the second the flag but no token, and neither may leave a
    // session.
    ScopedEnv token(startup::kDevSessionTokenVariable.data(), "dev-token-2");
    DashboardFixture production({.edit = [&](config::Config& c) { c.HomeDir = home.path(); }});
    // Asks for all keys at once, so a session stored under an unexpected name would be found too.
    EXPECT_EQ(production.redis().Command({"KEYS", "*"}), kNodePoolOnly);
  }
  DashboardFixture dev_without_token(
      {.edit = [&](config::Config& c) { c.HomeDir = home.path(); }, .flags = {.dev = true}});
  EXPECT_EQ(dev_without_token.redis().Command({"KEYS", "*"}), kNodePoolOnly);
}

TEST(StartUp, DeveloperModeWithoutItsTemplateFilesEndsTheStart) {
  // Left empty on purpose: WriteDevTemplates is not called, so the first template file looked for
  // is already missing.
  TempDir home;
  config::SetGlobal([&](config::Config& c) {
    c = DashboardConfig(0, home.path());
    c.HomeDir = home.path();
  });
  // Calls Prepare directly, not through the fixture, because the refused start and its error are
  // what the test examines.
  auto prepared = startup::Dashboard::Prepare({.dev = true});
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().Is(startup::kInitializeFailed));
  EXPECT_NE(prepared.error().message.find("webclient/app/_index.html"), std::string::npos);
  // No fixture is involved here, so the test itself has to put the process-wide configuration
  // back.
  config::SetGlobal([](config::Config& c) { c = config::Config(); });
}

}  // namespace
}  // namespace orv
