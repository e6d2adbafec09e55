// Who may call what, seen from outside: the running dashboard over real sockets, a real Redis
// and the embedded store, with the audit log on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::DashboardFixture;
using test_support::HttpReply;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "access-server-admin-secret";
constexpr const char* kPassword = "Pa55word-for-the-audit";

record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

TEST(AccessServer, AuthenticationPermissionsCsrfAndAudit) {
  test_support::TempDir audit_dir;
  const std::string audit_path = audit_dir.path() + "/audit.log";
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.SSOEnableUserLookup = true;
    c.Audit.Enabled = true;
    c.Audit.Format = "json";
    c.Audit.DetailedRecording = true;
    c.Audit.Path = audit_path;
  }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};

  auto org = Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  const std::string org_id = org.value("Meta", "");
  ASSERT_EQ(org_id.size(), 24u) << record::DumpJson(org);
  auto made =
      server.Call("POST", "/admin/users/",
                  R"({"first_name":"Ann","last_name":"Lee","email_address":"ann@acme.test",)"
                  R"("password":")" +
                      std::string(kPassword) + R"(","org_id":")" + org_id +
                      R"(","active":true,"user_permissions":{"users":"write"}})",
                  admin);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string key = Json(made).value("Message", "");
  ASSERT_EQ(key.size(), 32u) << made.body;

  // Without a token, with a token lacking the permission, with the access key.
  auto none = server.Get("/api/users/");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"Status":"Error","Message":"Authorization field empty","Meta":null})");
  auto refused = server.Get("/api/usergroups/", {{"Authorization", key}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Json(refused).value("Message", ""),
            "Not authorised - You do not have permission, please contact your administrator");
  EXPECT_EQ(server.Get("/api/users/", {{"Authorization", key}}).status, 200);

  // A browser session from single sign-on: its token is refreshed and needs the CSRF pair.
  auto nonce = Json(server.Call("POST", "/admin/sso",
                                R"({"ForSection":"dashboard","OrgID":")" + org_id +
                                    R"(","EmailAddress":"ann@acme.test"})",
                                admin))
                   .value("Meta", "");
  ASSERT_EQ(nonce.size(), 48u);
  auto signed_in = server.Get("/quelp?nonce=" + nonce);
  EXPECT_EQ(signed_in.status, 301);
  EXPECT_EQ(signed_in.Header("Location"), "/");
  std::string cookie = signed_in.Header("Set-Cookie");
  ASSERT_TRUE(cookie.starts_with("authorisation=")) << cookie;
  const std::string token = cookie.substr(14, cookie.find(';') - 14);
  // Lifetimes are checked in milliseconds with some slack: a loaded machine takes its time.
  auto lifetime = std::stoll(server.redis().Cli({"PTTL", "orv-admin-api-" + token}));
  EXPECT_LE(lifetime, 3600 * 1000);
  EXPECT_GT(lifetime, 3590 * 1000);

  auto listed = server.Get("/api/users/", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(listed.status, 200);
  auto post = server.Call("POST", "/api/users/", R"({"email_address":"x@acme.test"})",
                          {{"Authorization", token}});
  EXPECT_EQ(post.status, 400);
  EXPECT_EQ(post.body, "CSRF Failure\n");
  auto by_key = server.Call("POST", "/api/users/",
                            R"({"first_name":"Bo","last_name":"Ka","email_address":"bo@acme.test",)"
                            R"("active":true,"user_permissions":{"users":"read"}})",
                            {{"Authorization", key}});
  EXPECT_EQ(by_key.status, 200) << by_key.body;

  // The audit log: one JSON entry per action, nothing that would let anyone in.
  std::ifstream in(audit_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(log, HasSubstr(R"("action":"Admin - Create User")"));
  EXPECT_THAT(log, HasSubstr(R"("action":"List Users","method":"GET","url":"/api/users/")"));
  EXPECT_THAT(log, HasSubstr(R"("user":"ann@acme.test")"));
  for (const std::string& secret :
       {std::string(kSecret), std::string(kPassword), key, token, nonce}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

// A user who may only read APIs: however the key listing's path is spelt, it is the key listing
// and needs "keys"; a route whose parameter holds a row's word is no route of that row.
TEST(AccessServer, PermissionsFollowTheRouteWhateverThePathsSpelling) {
  DashboardFixture server({.edit = [&](config::Config& c) { c.AdminSecret = kSecret; }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};
  auto org = Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  const std::string org_id = org.value("Meta", "");
  ASSERT_EQ(org_id.size(), 24u) << record::DumpJson(org);
  auto user_key = [&](const std::string& email, const std::string& rights) {
    auto made = server.Call("POST", "/admin/users/",
                            R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                R"(","org_id":")" + org_id +
                                R"(","active":true,"user_permissions":)" + rights + "}",
                            admin);
    EXPECT_EQ(made.status, 200) << made.body;
    return Json(made).value("Message", "");
  };
  const std::string reader = user_key("reader@acme.test", R"({"apis":"read"})");
  const std::string keys_reader = user_key("keys@acme.test", R"({"keys":"read"})");
  ASSERT_EQ(reader.size(), 32u);
  ASSERT_EQ(keys_reader.size(), 32u);

  EXPECT_EQ(server.Get("/api/apis/", {{"Authorization", reader}}).status, 200);
  for (const char* spelling :
       {"/api/apis/keys/", "/api/apis/keys", "/api/apis/keys//", "/api/apis/keys///",
        "/api/apis/keys/%2F", "/api/apis/keys/%2f/", "//api/apis/keys/", "/api/apis/keys/?p=1"}) {
    auto listed = server.Get(spelling, {{"Authorization", reader}});
    EXPECT_EQ(listed.status, 403) << spelling << ": " << listed.body;
    EXPECT_NE(server.Get(spelling, {{"Authorization", keys_reader}}).status, 403) << spelling;
  }
  // The cache route names an API: administrators only, whatever word stands for the API.
  for (const char* path : {"/api/cache/graphql", "/api/cache/system", "/api/cache/language"}) {
    auto dropped = server.Call("DELETE", path, {}, {{"Authorization", reader}});
    EXPECT_EQ(dropped.status, 403) << path << ": " << dropped.body;
  }
}

// A new password is refused beyond the 72 bytes its hash reads, wherever it is set, with a
// message that says why.
TEST(AccessServer, NewPasswordsLongerThanTheHashReadsAreRefused) {
  DashboardFixture server({.edit = [&](config::Config& c) { c.AdminSecret = kSecret; }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};
  auto org = Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  const std::string org_id = org.value("Meta", "");
  ASSERT_EQ(org_id.size(), 24u);
  const std::string too_long = "Pa5s-" + std::string(68, 'x');  // 73 bytes
  const std::string longest = "Pa5s-" + std::string(67, 'x');   // 72 bytes
  const std::string user = R"({"first_name":"A","last_name":"B","email_address":"ok@acme.test",)"
                           R"("org_id":")" +
                           org_id + R"(","active":true,"user_permissions":{"users":"read"})";
  auto made = server.Call("POST", "/admin/users/", user + "}", admin);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string key = Json(made).value("Message", "");
  const std::string id = Json(made)["Meta"].value("id", "");
  ASSERT_EQ(id.size(), 24u) << made.body;
  constexpr std::string_view kTooLong = "Password is too long: it may hold at most 72 bytes";

  // Set by the administrator.
  auto refused = server.Call("PUT", "/admin/users/" + id,
                             user + R"(,"password":")" + too_long + R"("})", admin);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find(kTooLong), std::string::npos) << refused.body;
  auto set = server.Call("PUT", "/admin/users/" + id, user + R"(,"password":")" + longest + R"("})",
                         admin);
  ASSERT_EQ(set.status, 200) << set.body;

  // The user's own change of password.
  auto changed = server.Call(
      "POST", "/api/users/" + id + "/actions/reset",
      R"({"current_password":")" + longest + R"(","new_password":")" + too_long + R"("})",
      {{"Authorization", key}});
  EXPECT_EQ(changed.status, 400) << changed.body;
  EXPECT_NE(changed.body.find(kTooLong), std::string::npos) << changed.body;
}

// A user made without a password shows the same password time on every read.
TEST(AccessServer, PasswordTimeOfAUserWithoutPasswordIsStable) {
  DashboardFixture server({.edit = [&](config::Config& c) { c.AdminSecret = kSecret; }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};
  auto org = Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  const std::string org_id = org.value("Meta", "");
  auto made = server.Call("POST", "/admin/users/",
                          R"({"first_name":"A","last_name":"B","email_address":"np@acme.test",)"
                          R"("org_id":")" +
                              org_id + R"(","active":true})",
                          admin);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = Json(made)["Meta"].value("id", "");
  auto read = [&] {
    return Json(server.Get("/admin/users/" + id, admin)).value("password_updated", "");
  };
  const std::string first = read();
  ASSERT_FALSE(first.empty());
  // Past a whole second, so that a time taken at each read would differ in any precision.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(read(), first);
}

// While Redis is away a right password opens no session: the sign-in says the session store is
// unavailable and shows nothing of where the store is.
TEST(AccessServer, SignInWithoutRedisShowsNoInternalAddress) {
  DashboardFixture server({.edit = [&](config::Config& c) { c.AdminSecret = kSecret; }});
  const test_support::Headers admin = {{"admin-auth", kSecret}};
  auto org = Json(server.Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", admin));
  const std::string user = R"({"first_name":"A","last_name":"B","email_address":"ann@acme.test",)"
                           R"("org_id":")" + org.value("Meta", "") +
                           R"(","active":true,"password":")" + std::string(kPassword) + R"("})";
  auto made = server.Call("POST", "/admin/users/", user, admin);
  ASSERT_EQ(made.status, 200) << made.body;
  // The admin API sets a password only on an update.
  ASSERT_EQ(server.Call("PUT", "/admin/users/" + Json(made)["Meta"].value("id", ""), user, admin)
                .status,
            200);

  auto page = server.Get("/");
  const std::string port = std::to_string(server.redis().port());
  server.redis().Stop();
  auto signed_in = server.Call(
      "POST", "/login",
      test_support::FormBody(
          {{"username", "ann@acme.test"},
           {"password", kPassword},
           {"csrf_token", test_support::FormFieldValue(page.body, "csrf_token")}}),
      {{"Content-Type", "application/x-www-form-urlencoded"},
       {"Cookie", "csrf_token=" + page.SetCookieValue("csrf_token")}});
  server.redis().Start();
  EXPECT_EQ(signed_in.status, 503) << signed_in.body;
  EXPECT_EQ(signed_in.body, "Session store unavailable\n");
  EXPECT_THAT(signed_in.body, Not(HasSubstr(port)));
}

}  // namespace
}  // namespace orv
