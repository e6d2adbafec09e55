// The server's own metrics and error reports seen from outside: the running dashboard with a
// real Redis and the embedded store, sending StatsD lines to a UDP socket of the test and error
// reports to a loopback stub of the reporting service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "lib/record/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/udp_listener.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using test_support::UdpListener;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kSecret = "instrumented-admin-secret";
constexpr const char* kEmail = "ann@acme.test";
constexpr const char* kPassword = "Pa55word-for-metrics";
const Headers kAdmin = {{"admin-auth", kSecret}};

// Sets ORV_INSTRUMENTATION for the life of the object.
class InstrumentationSwitch {
 public:
  explicit InstrumentationSwitch(const char* value) { ::setenv("ORV_INSTRUMENTATION", value, 1); }
  ~InstrumentationSwitch() { ::unsetenv("ORV_INSTRUMENTATION"); }
  InstrumentationSwitch(const InstrumentationSwitch&) = delete;
  InstrumentationSwitch& operator=(const InstrumentationSwitch&) = delete;
};

std::string Member(const HttpReply& r, const char* member) {
  auto j = record::ParseJson(r.body);
  return j ? j->value(member, "") : "";
}

struct Account {
  std::string org_id;
  std::string key;
};

// An organisation made through the admin API and a user of it who may read and write users
// and user groups, with a password to sign in with.
Account MakeAccount(const DashboardFixture& server) {
  Account account;
  account.org_id = Member(
      server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", kAdmin), "Meta");
  const std::string user =
      R"({"first_name":"Ann","last_name":"Lee","email_address":")" + std::string(kEmail) +
      R"(","password":")" + kPassword + R"(","org_id":")" + account.org_id +
      R"(","active":true,"user_permissions":{"users":"write","user_groups":"write"}})";
  auto made = server.Call("POST", "/admin/users/", user, kAdmin);
  account.key = Member(made, "Message");
  // The admin API sets a password only on an update.
  auto meta = record::ParseJson(made.body);
  const std::string user_id = meta ? (*meta)["Meta"].value("id", "") : "";
  EXPECT_EQ(server.Call("PUT", "/admin/users/" + user_id, user, kAdmin).status, 200);
  return account;
}

HttpReply SignIn(const DashboardFixture& server) {
  auto page = server.Get("/");
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"},
                        {"Cookie", "csrf_token=" + page.SetCookieValue("csrf_token")}};
  return server.Call("POST", "/login",
                     test_support::FormBody(
                         {{"username", kEmail},
                          {"password", kPassword},
                          {"csrf_token", test_support::FormFieldValue(page.body, "csrf_token")}}),
                     form);
}

TEST(InstrumentationServer, SendsTheCallsSignInsAndOrganisationsToStatsD) {
  UdpListener statsd;
  InstrumentationSwitch on("1");
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.StatsdConnectionString = statsd.address();
    c.StatsdPrefix = "dash";
  }});
  // The runtime monitor reports at once.
  EXPECT_TRUE(statsd.WaitForLine("dash.GCActivity.pauses_quantile_50:0|g"));

  const Account account = MakeAccount(server);
  ASSERT_EQ(account.org_id.size(), 24u);
  ASSERT_EQ(account.key.size(), 32u);
  EXPECT_TRUE(statsd.WaitForLine("dash.org_created:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.OrganisationsAPI.org_created:1|c"));

  // A management-API call, named by its route with the trailing slash kept.
  EXPECT_EQ(server.Get("/api/users/", {{"Authorization", account.key}}).status, 200);
  EXPECT_TRUE(statsd.WaitForLine("dash.GET.api.users..called:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.SystemAPICall.GET.api.users..called:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.SystemAPICall.SystemCallCompleted:1|c"));
  EXPECT_THAT(statsd.Lines(),
              Contains(ContainsRegex(R"(^dash\.SystemAPICall\.success:[0-9.]+\|ms$)")));

  // A route parameter's ":" leaves the key as "$"; the handler's error answer is counted
  // under its status besides the call.
  auto missing =
      server.Get("/api/usergroups/5f1e0c0a9d1b2c3d4e5f6a7b", {{"Authorization", account.key}});
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_TRUE(statsd.WaitForLine("dash.SystemAPICall.GET.api.usergroups.$groupId.called:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.DashSystemAPIError.404:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.404:1|c"));

  // Refused before the handler: only the error answer is counted.
  EXPECT_EQ(server.Get("/api/users/").status, 401);
  EXPECT_TRUE(statsd.WaitForLine("dash.DashSystemAPIError.401:1|c"));

  auto signed_in = SignIn(server);
  EXPECT_EQ(signed_in.status, 302) << signed_in.body;
  EXPECT_EQ(signed_in.Header("Location"), "/");
  EXPECT_TRUE(statsd.WaitForLine("dash.DashboardUserLogin.LoggedInCount:1|c"));
  EXPECT_TRUE(statsd.WaitForLine("dash.DashboardUserLogin." + account.org_id + ".LoggedIn:1|c"));
}

TEST(InstrumentationServer, SendsNothingWhenTheVariableIsUnset) {
  UdpListener statsd;
  ::unsetenv("ORV_INSTRUMENTATION");
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.StatsdConnectionString = statsd.address();
  }});
  const Account account = MakeAccount(server);
  ASSERT_EQ(account.key.size(), 32u);
  EXPECT_EQ(server.Get("/api/users/", {{"Authorization", account.key}}).status, 200);
  EXPECT_EQ(server.Get("/api/users/").status, 401);
  // Several flush periods and the monitor's first round would have passed.
  EXPECT_THAT(statsd.WaitFor(1, std::chrono::milliseconds(500)), IsEmpty());
}

TEST(InstrumentationServer, ErrorEntriesReachTheReportingService) {
  test_support::HttpStub service;
  test_support::LogCapture log;
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.UseSentry = true;
    c.SentryCode = "http://k3y@127.0.0.1:" + std::to_string(service.port()) + "/5";
  }});
  EXPECT_THAT(log.Matching("Enabling Sentry support"), Not(IsEmpty()));
  EXPECT_THAT(log.Matching("Sentry hook active"), Not(IsEmpty()));

  // A malformed body is logged at the error level by the handler.
  EXPECT_EQ(server.Call("POST", "/admin/organisations/", "{", kAdmin).status, 403);
  const std::string message = "Unmarshalling request body failed, malformed";
  std::optional<test_support::RecordedRequest> post;
  for (int i = 0; i < 1000 && !post; ++i) {
    for (const auto& r : service.Requests()) {
      if (r.body.find(message) != std::string::npos) post = r;
    }
    if (!post) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->target, "/api/5/store/");
  EXPECT_THAT(post->Header("X-Sentry-Auth"), HasSubstr("sentry_key=k3y"));
  auto event = record::ParseJson(post->body);
  ASSERT_TRUE(event.has_value()) << post->body;
  EXPECT_EQ(event->value("level", ""), "error");
  EXPECT_EQ(event->value("message", ""), message);
  EXPECT_EQ(event->value("logger", ""), "organisations");
  EXPECT_THAT(event->value("timestamp", ""), ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T"));
  // Only what the log entries carry: never a request's headers, so never the admin secret.
  for (const auto& r : service.Requests()) EXPECT_THAT(r.body, Not(HasSubstr(kSecret)));
}

TEST(InstrumentationServer, AMalformedReportingAddressAddsNoHook) {
  test_support::LogCapture log;
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.UseSentry = true;
    c.SentryCode = "not-an-address";
  }});
  EXPECT_THAT(log.Matching("Enabling Sentry support"), Not(IsEmpty()));
  EXPECT_THAT(log.Matching("Sentry hook active"), IsEmpty());
  EXPECT_EQ(server.Get("/hello").status, 200);
}

}  // namespace
}  // namespace orv
