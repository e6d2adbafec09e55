/*
 * Drives the admin user routes and checks three places together: the answer, the stored user and
 * the sessions in Redis. Creating a user yields an access key and an API session, and later
 * updates must keep those sessions in step with activity, rights and password. Members that the
 * server manages must survive whatever the body claims, and the key is shown in clear when it is
 * created. The tests share two organisations made in SetUp, because a user that names an unknown
 * organisation is refused.
 */
#include <gtest/gtest.h>

#include "dashboard/users/organisation.hpp"
#include "dashboard/users/password.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

class AdminUsers : public testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Two organisations are needed to show that one address may be used once in each of them. The
    // base SetUp has to run first, since Add already needs the store.
    for (auto* org : {&org1_, &org2_}) {
      OrganisationDocument o;
      o.OwnerName = "org";
      auto id = o.Add();
      ASSERT_TRUE(id);
      *org = *id;
    }
  }
  // The extra text goes in after "active":true, so it must start with a comma. It may repeat an
  // earlier member: with "active":false added, the later value is the one that counts.
  static std::string Body(std::string email, std::string org, std::string extra = "") {
    return R"({"first_name":"Ann","last_name":"Lee","email_address":")" + email +
           R"(","org_id":")" + org + R"(","active":true)" + extra + "}";
  }
  // Signs the user in on the dashboard: a session with a lifetime, listed under the user.
  static std::string DashboardSession(const User& u) {
    auto token = access::UserSessions.CreateDashboardSession(u);
    EXPECT_TRUE(token);
    // EXPECT does not stop the test, so a failed sign-in gives an empty token instead of reading
    // an absent value.
    return token ? *token : "";
  }
  std::string org1_, org2_;
};

TEST_F(AdminUsers, CreateGivesDefaultRightsKeyAndApiSession) {
  auto a = Admin("POST", "/users/", Body("ann@x.test", org1_));
  ASSERT_EQ(a.status, 200) << a.body;
  // On creation the Message member carries the access key itself, and Meta holds the user with the
  // same key.
  const std::string key = a.json.value("Message", "");
  ASSERT_EQ(key.size(), 32u) << a.body;
  const auto& meta = a.json["Meta"];
  EXPECT_EQ(meta["access_key"], key);
  EXPECT_EQ(meta["user_permissions"],
            record::ParseJsonOrThrow(R"({"IsAdmin":"admin","ResetPassword":"admin"})"));
  EXPECT_TRUE(record::ObjectId::IsHex(meta.value("id", ""))) << a.body;
  EXPECT_FALSE(meta.contains("PWHistory"));

  // The API session exists at once, never expires and holds no password material.
  EXPECT_EQ(Redis({"TTL", std::string(testing::kSessionPrefix) + key}), "-1");
  auto session = access::UserSessions.GetSession(key);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->UserData.EmailAddress, "ann@x.test");
  // The closing quote is part of the search, so a member called password is found while
  // password_updated is not.
  EXPECT_EQ(Redis({"GET", std::string(testing::kSessionPrefix) + key}).find("password\""),
            std::string::npos);

  auto one =
      Admin("POST", "/users/", Body("bob@x.test", org1_, R"(,"user_permissions":{"apis":"read"})"));
  ASSERT_EQ(one.status, 200) << one.body;
  // Rights given in the body replace the defaults, they are not added to them.
  EXPECT_EQ(one.json["Meta"]["user_permissions"], record::ParseJsonOrThrow(R"({"apis":"read"})"));

  // A request authenticated with the new key reaches the management API.
  auto me = Api(key, "GET", "/users/" + meta.value("id", ""));
  EXPECT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json["access_key"], key);  // the owner sees its own key
}

TEST_F(AdminUsers, CreateRefusals) {
  ASSERT_EQ(Admin("POST", "/users/", Body("ann@x.test", org1_)).status, 200);
  ExpectError(Admin("POST", "/users/", Body("ann@x.test", org1_)), 403,
              "User email already exists for this Org");
  // The same address in another organisation is a different user and is accepted.
  EXPECT_EQ(Admin("POST", "/users/", Body("ann@x.test", org2_)).status, 200);
  // Without an organisation the address must be free in every organisation.
  ExpectError(Admin("POST", "/users/", Body("ann@x.test", "")), 403,
              "User email already exists for this Org");
  EXPECT_EQ(Admin("POST", "/users/", Body("ANN@x.test", "")).status, 200);  // exact compare

  const std::string ghost = record::ObjectId::New().Hex();
  ExpectError(Admin("POST", "/users/", Body("c@x.test", ghost)), 400,
              "User object validation failed, there is no org with given org ID: " + ghost);

  // Several required members are missing, and the answer lists the problems together instead of
  // stopping at the first.
  auto invalid = Admin("POST", "/users/", R"({"email_address":"d@x.test"})");
  ExpectError(invalid, 400, "User object validation failed.");
  EXPECT_GE(invalid.json["Errors"].size(), 2u) << invalid.body;
  ExpectError(Admin("POST", "/users/", "{not json"), 400,
              "User object validation failed, most likely malformed input");
  ExpectError(Admin("POST", "/users/", Body("e@x.test", org1_, R"(,"group_id":5)")), 400,
              "User object validation failed.");
  Users all;
  ASSERT_TRUE(all.Get(""));
  // The empty organisation id lists users of every organisation. The three are ann in each of the
  // two organisations and ANN without one, so no refused request stored anything.
  EXPECT_EQ(all.List.size(), 3u);
}

TEST_F(AdminUsers, DetailHidesTheKeyAndPasswordMaterial) {
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  ASSERT_TRUE(u.SetPasswordHash("secret1"));
  ASSERT_TRUE(u.Update());
  auto a = Admin("GET", "/users/" + u.Id.Hex());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["access_key"], std::string(kHiddenValue));
  // Searches the raw text for the stored hash, so it would be noticed under any member name.
  EXPECT_EQ(a.body.find(u.Password), std::string::npos);
  EXPECT_EQ(a.json["api_model"], record::Json::object());
  ExpectError(Admin("GET", "/users/abc"), 404, "Could not retrieve user detail");
}

// Covers an id that is well formed but unknown and one that is malformed. An empty Redis
// afterwards shows that no session was created for a user that does not exist.
TEST_F(AdminUsers, UpdateOfAnUnknownUserWritesNothing) {
  for (std::string id : {record::ObjectId::New().Hex(), std::string("abc")}) {
    ExpectError(Admin("PUT", "/users/" + id, Body("a@x.test", org1_)), 404,
                "Could not retrieve user detail");
  }
  EXPECT_EQ(Redis({"DBSIZE"}), "0");
}

TEST_F(AdminUsers, DeactivationEndsEverySessionAndClearsTheKey) {
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  const std::string dash = DashboardSession(u);
  // The body leaves the key out (and could name another): the stored key decides.
  auto a = Admin("PUT", "/users/" + u.Id.Hex(),
                 Body("ann@x.test", org1_, R"(,"active":false,"access_key":"forged")"));
  ExpectOK(a, "User updated");
  EXPECT_FALSE(SessionExists(u.AccessKey));
  EXPECT_FALSE(SessionExists(dash));
  User back = Reload(u);
  EXPECT_FALSE(back.Active);
  EXPECT_TRUE(back.AccessKey.empty());

  // Active again: a new key, shown once in the answer, with its API session.
  auto again = Admin("PUT", "/users/" + u.Id.Hex(), Body("ann@x.test", org1_));
  ExpectOK(again, "User updated");
  const std::string key = again.json["Meta"].value("access_key", "");
  ASSERT_EQ(key.size(), 32u) << again.body;
  EXPECT_EQ(Reload(u).AccessKey, key);
  EXPECT_TRUE(SessionExists(key));

  // A later update that does not make a key shows it hidden.
  auto later = Admin("PUT", "/users/" + u.Id.Hex(), Body("ann@x.test", org1_));
  EXPECT_EQ(later.json["Meta"]["access_key"], std::string(kHiddenValue));
}

// With no key there is no API session to delete, and that step answers 500 before the user is
// written. The first name therefore keeps the value that Member gave it.
TEST_F(AdminUsers, InactiveUserWithoutKeyCannotBeUpdatedWhileInactive) {
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  u.Active = false;
  u.AccessKey.clear();
  ASSERT_TRUE(u.Update());
  ExpectError(Admin("PUT", "/users/" + u.Id.Hex(),
                    Body("ann@x.test", org1_, R"(,"active":false,"first_name":"New")")),
              500, "Could not delete API session when update user");
  EXPECT_EQ(Reload(u).FirstName, "First");
}

TEST_F(AdminUsers, RightsChangeRewritesDashboardSessions) {
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  const std::string dash = DashboardSession(u);
  ExpectOK(Admin("PUT", "/users/" + u.Id.Hex(),
                 Body("ann@x.test", org1_, R"(,"user_permissions":{"apis":"write"})")),
           "User updated");
  // One token belongs to the dashboard and the other is the access key. Both sessions must show
  // the new rights without a new sign-in.
  for (const std::string& token : {dash, u.AccessKey}) {
    auto s = access::UserSessions.GetSession(token);
    ASSERT_TRUE(s) << token;
    EXPECT_EQ(s->UserData.Rights, (UserPermissionObject{{"apis", "write"}}));
  }
}

TEST_F(AdminUsers, PasswordInTheBodyIsHashedWithoutPolicyAndEndsSessions) {
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  ASSERT_TRUE(u.SetPasswordHash("original"));
  ASSERT_TRUE(u.Update());
  const std::string dash = DashboardSession(u);

  // A body without a password leaves both the hash and the dashboard session alone, which sets the
  // baseline for the change that follows.
  ExpectOK(Admin("PUT", "/users/" + u.Id.Hex(), Body("ann@x.test", org1_)), "User updated");
  EXPECT_TRUE(Reload(u).IsPasswordCorrect("original"));  // no password member: hash kept
  EXPECT_TRUE(SessionExists(dash));

  ExpectOK(Admin("PUT", "/users/" + u.Id.Hex(),
                 Body("ann@x.test", org1_, R"(,"password":"a")")),  // below the policy
           "User updated");
  User back = Reload(u);
  EXPECT_TRUE(back.IsPasswordCorrect("a"));
  // rfind with position 0 tests whether the text starts with the prefix. $2b$ marks a bcrypt hash,
  // so the password was not stored as sent.
  EXPECT_EQ(back.Password.rfind("$2b$", 0), 0u);
  // The new password ends the dashboard session, while the API session lives on under the
  // unchanged access key.
  EXPECT_FALSE(SessionExists(dash));
  EXPECT_TRUE(SessionExists(u.AccessKey));
}

TEST_F(AdminUsers, ServerManagedFieldsSurviveAnUpdate) {
  Configure([](config::Config& c) { c.Security.EnforcePasswordHistory = 3; });
  User u = Member("ann@x.test", org1_, {{"apis", "read"}});
  ASSERT_TRUE(u.CheckUserPasswordHistory("p1"));
  ASSERT_TRUE(u.SetPasswordHash("p1"));
  u.LastLoginDate = record::Time::FromUnix(1600000000);
  ASSERT_TRUE(u.Update());
  // Read back from the store, so both sides of the comparisons below have been through the same
  // conversion.
  const User before = Reload(u);
  ExpectOK(Admin("PUT", "/users/" + u.Id.Hex(),
                 Body("ann@x.test", org1_,
                      R"(,"PWHistory":[],"password_updated":"2001-01-01T00:00:00Z",)"
                      R"("last_login_date":"2001-01-01T00:00:00Z","id":")" +
                          record::ObjectId::New().Hex() + "\"")),
           "User updated");
  User after = Reload(u);
  EXPECT_EQ(after.PWHistory, before.PWHistory);
  EXPECT_EQ(after.PasswordUpdated, before.PasswordUpdated);
  EXPECT_EQ(after.LastLoginDate, before.LastLoginDate);
  EXPECT_EQ(after.AccessKey, before.AccessKey);
  EXPECT_EQ(after.Password, before.Password);
}

TEST_F(AdminUsers, ResetPasswordActions) {
  struct Case {
    UserPermissionObject before;
    const char* action;
    UserPermissionObject after;
  };
  // The first row shows that allowing on empty rights also adds IsAdmin. The last shows that
  // disallowing a right the user does not have still succeeds and changes nothing.
  const Case cases[] = {
      {{}, "allow", {{"IsAdmin", "admin"}, {"ResetPassword", "admin"}}},
      {{{"apis", "read"}}, "allow", {{"apis", "read"}, {"ResetPassword", "admin"}}},
      {{{"apis", "read"}, {"ResetPassword", "admin"}}, "disallow", {{"apis", "read"}}},
      {{{"apis", "read"}}, "disallow", {{"apis", "read"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every case its own address, so the users do not clash within the one
    // organisation.
    User u = Member("u" + std::to_string(n++) + "@x.test", org1_, c.before);
    auto a = Admin("PUT", "/users/" + u.Id.Hex() + "/actions/" + c.action + "_reset_passwords");
    ExpectOK(a, "User updated");
    EXPECT_EQ(Reload(u).Rights, c.after) << c.action << " " << record::ToJson(c.before);
    // The sessions keep the copy they had.
    EXPECT_EQ(access::UserSessions.GetSession(u.AccessKey)->UserData.Rights, c.before);
  }
  ExpectError(Admin("PUT", "/users/abc/actions/allow_reset_passwords"), 404,
              "Could not retrieve user detail");
}

}  // namespace
}  // namespace orv::dashboard::users
