// Organisations and users through the running dashboard: real sockets, the embedded store and
// a real Redis.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "config/global.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/startup/server.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using platform::http::testing::BodyOf;
using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

constexpr const char* kSecret = "whole-server-admin-secret";

class UsersServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string store = "embedded:" + dir_.path() + "/store";
    const int redis_port = redis_.port();
    // Starts from a default configuration, so nothing set by an earlier test carries over, then
    // points the store and Redis at this test's own instances. This comes before the connects and
    // Prepare, which are given no addresses here.
    config::SetGlobal([&](config::Config& c) {
      c = config::Config();
      // Port 0 lets the system pick a free one; Admin asks the running dashboard for it.
      c.ListenPort = 0;
      c.PageSize = 2;
      c.NotificationsListenPort = 5000;
      c.MongoURL = store;
      c.RedisHost = "127.0.0.1";
      c.RedisPort = redis_port;
      c.AdminSecret = kSecret;
      c.HomeDir = (std::filesystem::current_path().parent_path() / "home").string();  // shipped home
    });
    ASSERT_TRUE(dashboard::services::Store().ConnectWithDefaultDatabase());
    dashboard::services::RedisConn.Connect();
    auto prepared = dashboard::startup::Dashboard::Prepare({});
    ASSERT_TRUE(prepared) << prepared.error().message;
    dashboard_ = std::move(*prepared);
    // Serve gets a thread of its own because the test body acts as the client; TearDown ends it
    // with Stop.
    thread_ = std::thread([this] { (void)dashboard_->Serve(); });
  }
  void TearDown() override {
    // Not joinable when an assertion in SetUp failed before the thread began; dashboard_ may then
    // be null, so Stop is skipped as well.
    if (thread_.joinable()) {
      dashboard_->Stop();
      thread_.join();
    }
    dashboard::services::Store().SetDB(nullptr);
    config::SetGlobal([](config::Config& c) { c = config::Config(); });
  }

  struct Reply {
    int status;
    record::Json json;
    std::string raw;
  };
  // Sends one request over a fresh connection and reads the whole answer. A body that is not JSON
  // leaves json null, while status and raw still show what came.
  Reply Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    RawSocket s(dashboard_->Port());
    s.Send(method + " /admin" + path + " HTTP/1.1\r\nHost: localhost\r\nadmin-auth: " + kSecret +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
    std::string raw = s.ReadResponse();
    auto json = record::ParseJson(BodyOf(raw));
    return {StatusOf(raw), json ? *json : record::Json(), raw};
  }

  // Members are destroyed in reverse order, so the directory holding the store and the Redis
  // server outlast the dashboard.
  test_support::TempDir dir_;
  test_support::RedisServer redis_;
  std::unique_ptr<dashboard::startup::Dashboard> dashboard_;
  std::thread thread_;
};

TEST_F(UsersServer, AdminSetsUpOrganisationsAndUsers) {
  auto created = Admin("POST", "/organisations/", R"({"owner_name":"Acme","cname":"p.acme.test"})");
  ASSERT_EQ(created.status, 200) << created.raw;
  EXPECT_EQ(created.json["Message"], "Org created");
  const std::string org = created.json.value("Meta", "");
  EXPECT_TRUE(record::ObjectId::IsHex(org)) << created.raw;
  EXPECT_EQ(HeaderOf(created.raw, "Content-Type"), "application/json");

  // The cname is taken although the owner name differs, so this one is refused and does not count
  // among the organisations paged below.
  auto dup = Admin("POST", "/organisations/", R"({"owner_name":"Copy","cname":"p.acme.test"})");
  EXPECT_EQ(dup.status, 403);
  EXPECT_EQ(dup.json["Message"], "Failed to save new Org object to DB");
  for (const char* name : {"B", "C"}) {
    ASSERT_EQ(
        Admin("POST", "/organisations/", std::string(R"({"owner_name":")") + name + "\"}").status,
        200);
  }
  // Acme, B and C are stored; with a page size of 2 the first page holds two, the second one, and
  // the count is 2 pages.
  auto page2 = Admin("GET", "/organisations/?p=2");
  ASSERT_EQ(page2.status, 200) << page2.raw;
  EXPECT_EQ(page2.json["organisations"].size(), 1u);
  EXPECT_EQ(page2.json["pages"], 2);

  auto user = Admin("POST", "/users/",
                    R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@acme.test",)"
                    R"("org_id":")" +
                        org + R"(","active":true})");
  ASSERT_EQ(user.status, 200) << user.raw;
  // A new user's access key comes back in Message, and the record in Meta; the key also names the
  // Redis session below.
  const std::string key = user.json.value("Message", "");
  ASSERT_EQ(key.size(), 32u) << user.raw;
  EXPECT_EQ(user.json["Meta"]["user_permissions"],
            record::ParseJsonOrThrow(R"({"IsAdmin":"admin","ResetPassword":"admin"})"));
  EXPECT_EQ(user.json["Meta"]["org_id"], org);

  // The API session in Redis, as another client sees it: no expiry, the user's copy.
  EXPECT_EQ(redis_.Command({"TTL", "orv-admin-api-" + key}), "-1");
  auto session = record::ParseJson(redis_.Command({"GET", "orv-admin-api-" + key}));
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["UserData"]["email_address"], "ann@acme.test");
  EXPECT_FALSE((*session)["UserData"].contains("PWHistory"));

  const std::string id = user.json["Meta"].value("id", "");
  auto detail = Admin("GET", "/users/" + id);
  EXPECT_EQ(detail.status, 200);
  // The detail shows a placeholder instead of the key that creation returned.
  EXPECT_EQ(detail.json["access_key"], "<hidden>");
  EXPECT_EQ(Admin("GET", "/users/abc").status, 404);
}

}  // namespace
}  // namespace orv
