// Developer credential checks through the running dashboard: the management-API chain over
// real sockets, a real Redis and the embedded store, with the audit log on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "lib/record/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::HttpReply;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "developer-check-admin-secret";
constexpr const char* kDevPassword = "Dev-pa55word-never-logged";

// Gives an empty string when the body is not a JSON object or has no Message. The test reads both
// a new user's access key and an error text this way.
std::string Message(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j && j->is_object() ? j->value("Message", "") : "";
}

// The new organisation's id comes back in Meta. A body that does not parse, or has no Meta, gives
// an empty string, which the test's length check catches.
std::string NewOrg(DashboardFixture& server) {
  auto made = server.Call("POST", "/admin/organisations/", R"({"owner_name":"Org"})",
                          {{"admin-auth", kSecret}});
  auto j = record::ParseJson(made.body);
  return j ? j->value("Meta", "") : "";
}

// A failed ASSERT here returns from this helper only: the test is marked as failed, but its body
// runs on.
void StoreDeveloper(const std::string& email, const std::string& org) {
  auto dev = dashboard::portal::PortalDeveloper::New();
  dev.Email = email;
  dev.OrgId = org;
  ASSERT_TRUE(dev.SetEncryptedPassword(kDevPassword));
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(dev));
}

TEST(DeveloperCheckServer, AccessKeyCallsNeedNoCsrfAndShareTheSignInThrottle) {
  test_support::TempDir audit_dir;
  const std::string audit_path = audit_dir.path() + "/audit.log";
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    // Two failures reach the limit, and a window of 300 seconds keeps both counted until the third
    // attempt below.
    c.Security.LoginFailureUsernameLimit = 2;
    c.Security.LoginFailureExpiration = 300;
    c.Audit.Enabled = true;
    c.Audit.Format = "json";
    c.Audit.DetailedRecording = true;  // request bodies too: the password must be masked
    c.Audit.Path = audit_path;
  }});
  const std::string org = NewOrg(server);
  const std::string other = NewOrg(server);
  ASSERT_EQ(org.size(), 24u);
  ASSERT_EQ(other.size(), 24u);
  auto made =
      server.Call("POST", "/admin/users/",
                  R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@acme.test",)"
                  R"("org_id":")" +
                      org + R"(","active":true,"user_permissions":{"portal":"write"}})",
                  {{"admin-auth", kSecret}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string key = Message(made);
  StoreDeveloper("dev@acme.test", org);
  StoreDeveloper("dev@other.test", other);

  // Sends the access key alone, with no CSRF cookie or field, so a 200 shows that calls made with
  // a key are not asked for one.
  auto verify = [&](const std::string& user, const std::string& password) {
    return server.Call("POST", "/api/portal/developers/verify_credentials",
                       R"({"username":")" + user + R"(","password":")" + password + R"("})",
                       {{"Authorization", key}});
  };
  auto ok = verify("Dev@Acme.test", kDevPassword);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "OK\n");
  // The password is right for this account, but the account belongs to the other organisation, so
  // the answer has the same status as a wrong password.
  auto foreign = verify("dev@other.test", kDevPassword);
  EXPECT_EQ(foreign.status, 401);
  EXPECT_EQ(foreign.body, "Unauthorized\n");

  EXPECT_EQ(verify("dev@acme.test", "wrong-1").status, 401);
  EXPECT_EQ(verify("dev@acme.test", "wrong-2").status, 401);
  // The right password no longer helps: wrong-1 and wrong-2 made two failures, and the limit is
  // two.
  auto held = verify("dev@acme.test", kDevPassword);
  EXPECT_EQ(held.status, 403) << held.body;
  EXPECT_THAT(Message(held), HasSubstr("You reached limit of failed login attempts. Retry in "));

  // Without the permission group the route is refused before the handler.
  auto reader = server.Call("POST", "/admin/users/",
                            R"({"first_name":"Bo","last_name":"Ka","email_address":"bo@acme.test",)"
                            R"("org_id":")" +
                                org + R"(","active":true,"user_permissions":{"users":"read"}})",
                            {{"admin-auth", kSecret}});
  ASSERT_EQ(reader.status, 200) << reader.body;
  auto refused = server.Call("POST", "/api/portal/developers/verify_credentials",
                             R"({"username":"dev@acme.test","password":"x"})",
                             {{"Authorization", Message(reader)}});
  EXPECT_EQ(refused.status, 403);

  std::ifstream in(audit_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(log, HasSubstr(R"("action":"Verify Developer Credentials")"));
  EXPECT_THAT(log, HasSubstr("dev@acme.test"));
  // The email found above shows that the request bodies were recorded, so the missing password was
  // masked and not merely left out with its request.
  EXPECT_THAT(log, Not(HasSubstr(kDevPassword)));
}

}  // namespace
}  // namespace orv
