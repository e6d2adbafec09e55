/*
 * Runs the user routes against a real store and session store and checks three things together:
 * the answer, the stored user and the sessions left alive. SetUp creates two organisations and one
 * administrator in the first, and the tests add members as they need them. Most requests go
 * through the API with an access key; a few call the handler directly, where the test needs a
 * browser session or has to stop Redis. Counts in the expectations include the administrator from
 * SetUp.
 */
#include <gtest/gtest.h>

#include "dashboard/users/organisation.hpp"
#include "dashboard/users/password.hpp"
#include "dashboard/users/rights.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

class UserApi : public testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The organisations must really exist, because user creation looks up the organisation id
    // named in a body. The loop writes the new ids into the two members through their addresses.
    for (auto* org : {&org1_, &org2_}) {
      OrganisationDocument o;
      o.OwnerName = "org";
      auto id = o.Add();
      ASSERT_TRUE(id);
      *org = *id;
    }
    admin_ = Member("admin@one.test", org1_, {{"IsAdmin", "admin"}});
  }
  // Builds a user body that is valid unless the arguments make it otherwise. The extra text goes
  // in just before the closing brace, so it must begin with a comma. A key repeated there takes
  // the place of the earlier one: ,"active":false turns the default true into false.
  static std::string Body(std::string email, std::string rights, std::string extra = "") {
    return R"({"first_name":"Ann","last_name":"Lee","email_address":")" + email +
           R"(","active":true,"user_permissions":)" + rights + extra + "}";
  }
  std::string org1_, org2_;
  User admin_;
};

TEST_F(UserApi, ListIsTheCallersOrganisationWithKeysHidden) {
  // With the administrator this makes two users in the first organisation; the third user, in the
  // second one, must not be listed.
  User other = Member("b@one.test", org1_, {{"users", "read"}});
  Member("c@two.test", org2_, {{"users", "read"}});
  auto a = Api(admin_.AccessKey, "GET", "/users/");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "application/json");
  ASSERT_EQ(a.json["users"].size(), 2u) << a.body;
  EXPECT_EQ(a.json["pages"], 1);
  for (const auto& u : a.json["users"]) {
    // Callers see their own access key in full, while each other user's key is replaced by the
    // hidden value.
    const bool own = u["id"] == admin_.Id.Hex();
    EXPECT_EQ(u["access_key"], own ? admin_.AccessKey : std::string(kHiddenValue))
        << record::DumpJson(u);
    EXPECT_FALSE(u.contains("PWHistory"));
  }
  // The raw text is searched as well, so the key cannot slip out under some other field.
  EXPECT_EQ(a.body.find(other.AccessKey), std::string::npos);

  // A caller without organisation sees every organisation.
  User global = Member("root@x.test", "", {{"IsAdmin", "admin"}});
  // Four users: the administrator, the two members added above and this caller.
  EXPECT_EQ(Api(global.AccessKey, "GET", "/users/").json["users"].size(), 4u);
}

TEST_F(UserApi, SearchMatchesTheTextLiterally) {
  Member("a.b@one.test", org1_, {{"apis", "read"}});
  Member("aXb@one.test", org1_, {{"apis", "read"}});
  Member("a.b@two.test", org2_, {{"apis", "read"}});
  struct Case {
    std::string q;
    std::size_t want;
  };
  for (const auto& c : {Case{"", 3}, Case{"a.b", 1}, Case{"A.B", 1}, Case{".", 3}, Case{"a%2Bb", 0},
                        Case{".%2A", 0}}) {
    auto a = Api(admin_.AccessKey, "GET", "/users/search?q=" + c.q);
    ASSERT_EQ(a.status, 200) << a.body;
    // A search without a match returns null for the list, which is counted as zero here.
    EXPECT_EQ(a.json["users"].is_null() ? 0u : a.json["users"].size(), c.want) << "q=" << c.q;
  }
}

TEST_F(UserApi, CreateStoresUnderTheCallersOrganisationWithAnApiSession) {
  // The body names the second organisation, which exists, so it passes the existence check and the
  // test reaches the point where the caller's organisation is put in its place.
  auto a = Api(admin_.AccessKey, "POST", "/users/",
               Body("new@one.test", R"({"apis":"read"})",
                    R"(,"org_id":")" + org2_ + R"(","password":"s3cret!")"));
  ExpectOK(a, "User and session have been created");
  User created;
  ASSERT_TRUE(created.GetByEmail("new@one.test"));
  EXPECT_EQ(created.OrgID, org1_);  // the body's organisation is not taken
  EXPECT_TRUE(created.IsPasswordCorrect("s3cret!"));
  // The new user can use the API at once, because creation also opens the session under its access
  // key.
  EXPECT_TRUE(SessionExists(created.AccessKey));

  // Without password: no hash; the same address differing in case is another address.
  ExpectOK(Api(admin_.AccessKey, "POST", "/users/", Body("NEW@one.test", R"({"apis":"read"})")),
           "User and session have been created");
  User nopw;
  ASSERT_TRUE(nopw.GetByEmailAndOrgID("NEW@one.test", org1_));
  Users both;
  // This lookup ignores case and finds both users, whereas the duplicate check on creation
  // compares exactly.
  ASSERT_TRUE(both.GetUsersByEmail("new@one.test"));
  EXPECT_EQ(both.List.size(), 2u);
}

TEST_F(UserApi, CreateRefusals) {
  // A well-formed id that belongs to no organisation, so only the lookup can reject it.
  const std::string ghost = record::ObjectId::New().Hex();
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Each case is built to hit a different refusal. The first reuses the administrator's own
  // address, and the last two fail the schema check, one through a number as password and one
  // because the body is an array.
  const Case cases[] = {
      {Body("admin@one.test", R"({"apis":"read"})"), 403, "User email already exists for this Org"},
      {Body("xena@one.test", R"({"apis":"read"})", R"(,"org_id":")" + ghost + "\""), 400,
       "User object validation failed, there is no org with given org ID: " + ghost},
      {Body("not-an-address", R"({"apis":"read"})"), 403, "To create a user specify valid email"},
      {Body("xena@one.test", "{}"), 403,
       "To create a user specify at least one permission, or make him an admin."},
      {Body("xena@one.test", R"({"nonsense":"read"})"), 400,
       "Invalid group found for user permissions"},
      {Body("xena@one.test", R"({"apis":"read"})", R"(,"password":5)"), 400,
       "User object validation failed."},
      {"[1]", 400, "User object validation failed."},
  };
  for (const auto& c : cases) {
    ExpectError(Api(admin_.AccessKey, "POST", "/users/", c.body), c.status, c.message);
  }
  Users all;
  ASSERT_TRUE(all.Get(""));
  // The administrator is still the only user, so none of the refused requests left a record
  // behind.
  EXPECT_EQ(all.List.size(), 1u);
}

TEST_F(UserApi, NoCallerGivesRightsItDoesNotHold) {
  // The manager holds "write" for users and "read" for apis, and nothing else; the cases below are
  // measured against these two levels.
  User manager = Member("max@one.test", org1_, {{"users", "write"}, {"apis", "read"}});
  struct Case {
    std::string rights;
    bool allowed;
  };
  int n = 0;
  // The first two cases match levels the manager holds. The others ask for a higher apis level or
  // for rights it does not have at all.
  for (const auto& c :
       {Case{R"({"apis":"read"})", true}, Case{R"({"users":"write"})", true},
        Case{R"({"apis":"write"})", false}, Case{R"({"keys":"read"})", false},
        Case{R"({"IsAdmin":"admin"})", false}, Case{R"({"ResetPassword":"admin"})", false}}) {
    auto a = Api(manager.AccessKey, "POST", "/users/",
                 Body("u" + std::to_string(n++) + "@one.test", c.rights));
    if (c.allowed) {
      ExpectOK(a, "User and session have been created");
    } else {
      ExpectError(a, 403, kNoEscalation);
    }
  }
  // An administrator may give anything, "IsAdmin" included.
  ExpectOK(
      Api(admin_.AccessKey, "POST", "/users/", Body("boss@one.test", R"({"IsAdmin":"admin"})")),
      "User and session have been created");

  // Raising an existing user's level is a grant too; keeping what it has is not.
  User target = Member("tia@one.test", org1_, {{"apis", "read"}, {"keys", "admin"}});
  ExpectError(Api(manager.AccessKey, "PUT", "/users/" + target.Id.Hex(),
                  Body("tia@one.test", R"({"apis":"write","keys":"admin"})")),
              403, kNoEscalation);
  // Both levels equal the stored ones, so nothing is granted and the update passes although the
  // manager has no keys right. The second first_name replaces "Ann".
  ExpectOK(Api(manager.AccessKey, "PUT", "/users/" + target.Id.Hex(),
               Body("tia@one.test", R"({"apis":"read","keys":"admin"})", R"(,"first_name":"Tia")")),
           "User updated");
  EXPECT_EQ(Reload(target).FirstName, "Tia");
}

TEST_F(UserApi, OtherOrganisationsAreOutOfReach) {
  // The stranger is a complete, existing user, so a refusal can only be due to the organisation.
  User stranger = Member("sam@two.test", org2_, {{"apis", "read"}});
  const std::string path = "/users/" + stranger.Id.Hex();
  for (auto [method, suffix, body] :
       {std::tuple{"GET", "", ""}, std::tuple{"PUT", "", ""}, std::tuple{"DELETE", "", ""},
        std::tuple{"PUT", "/actions/key/reset", ""}, std::tuple{"PUT", "/actions/revoke", ""},
        std::tuple{"POST", "/actions/reset", R"({"new_password":"abcdef12"})"}}) {
    std::string b = body;
    // The plain update gets a valid body, so its answer cannot come from body validation.
    if (std::string(method) == "PUT" && std::string(suffix).empty()) {
      b = Body("sam@two.test", R"({"apis":"read"})");
    }
    ExpectError(Api(admin_.AccessKey, method, path + suffix, b), 500,
                "Attempted unauthorised access");
  }
  User back = Reload(stranger);
  // An unchanged key shows that neither the key reset nor the revocation went through, and the
  // user is still there after the refused delete.
  EXPECT_EQ(back.AccessKey, stranger.AccessKey);
  EXPECT_TRUE(back.Active);
}

TEST_F(UserApi, UpdateRules) {
  User u = Member("uma@one.test", org1_, {{"apis", "read"}, {"ResetPassword", "admin"}});
  const std::string path = "/users/" + u.Id.Hex();
  // This session holds a copy of the user as it is now, with the first name "First"; the steps
  // below watch when that copy is rewritten.
  auto dash = access::UserSessions.CreateDashboardSession(u);
  ASSERT_TRUE(dash);

  // A ResetPassword level of its own is refused; leaving it out keeps the stored one.
  ExpectError(Api(admin_.AccessKey, "PUT", path,
                  Body("uma@one.test", R"({"apis":"read","ResetPassword":"read"})")),
              403, kResetPasswordAdminOnly);
  ExpectOK(Api(admin_.AccessKey, "PUT", path,
               Body("uma@one.test", R"({"apis":"read"})", R"(,"first_name":"Uma")")),
           "User updated");
  User back = Reload(u);
  // The body left out ResetPassword, yet the stored rights equal the original ones, level
  // included.
  EXPECT_EQ(back.Rights, u.Rights);
  EXPECT_EQ(back.FirstName, "Uma");
  // Unchanged rights leave the sessions' copies alone.
  EXPECT_EQ(access::UserSessions.GetSession(*dash)->UserData.FirstName, "First");

  // Server-managed fields and the organisation come from the stored user.
  ExpectOK(Api(admin_.AccessKey, "PUT", path,
               Body("uma@one.test", R"({"apis":"write"})",
                    R"(,"access_key":"forged","org_id":")" + org2_ +
                        R"(","last_login_date":"2001-01-01T00:00:00Z")")),
           "User updated");
  back = Reload(u);
  EXPECT_EQ(back.AccessKey, u.AccessKey);
  EXPECT_EQ(back.OrgID, org1_);
  // The date from the body was dropped; the user has never logged in, so the stored value is still
  // zero.
  EXPECT_TRUE(back.LastLoginDate.IsZero());
  // Changed rights do reach the open dashboard session, so they apply without a new sign-in.
  EXPECT_EQ(access::UserSessions.GetSession(*dash)->UserData.Rights.at("apis"), "write");

  // For users the schema already rejects an unknown level, so the message is the general one and
  // does not name the right.
  ExpectError(Api(admin_.AccessKey, "PUT", path, Body("uma@one.test", R"({"apis":"sometimes"})")),
              400, "User object validation failed.");
  ExpectError(Api(admin_.AccessKey, "PUT", path, Body("bad address", R"({"apis":"read"})")), 403,
              "Invalid email format");

  // A caller without organisation and an id that is no id: nothing to update.
  User global = Member("root@x.test", "", {{"IsAdmin", "admin"}});
  // "abc" cannot be turned into an id, so the update finds no user to write and reports the store
  // failure.
  ExpectError(
      Api(global.AccessKey, "PUT", "/users/abc", Body("uma@one.test", R"({"apis":"read"})")), 403,
      "Failed to update User object to DB");
}

TEST_F(UserApi, DeactivationAndRevocation) {
  User u = Member("uma@one.test", org1_, {{"apis", "read"}});
  auto dash = access::UserSessions.CreateDashboardSession(u);
  // The extra "active":false overrides the default in Body and turns an ordinary update into a
  // deactivation.
  ExpectOK(Api(admin_.AccessKey, "PUT", "/users/" + u.Id.Hex(),
               Body("uma@one.test", R"({"apis":"read"})", R"(,"active":false)")),
           "User updated");
  // Deactivation ends the API session and the dashboard session and also clears the stored key, so
  // the old key cannot be used again.
  EXPECT_FALSE(SessionExists(u.AccessKey));
  EXPECT_FALSE(SessionExists(*dash));
  EXPECT_TRUE(Reload(u).AccessKey.empty());

  // Inactive and keyless: an update that keeps it inactive is refused and stores nothing.
  ExpectError(Api(admin_.AccessKey, "PUT", "/users/" + u.Id.Hex(),
                  Body("uma@one.test", R"({"apis":"read"})", R"(,"active":false,"last_name":"Z")")),
              500, "Could not delete API session when update user");
  // "Z" was not stored, which shows that the session step fails before the user is written.
  EXPECT_EQ(Reload(u).LastName, "Lee");  // as the first update stored it

  User v = Member("vic@one.test", org1_, {{"apis", "read"}});
  ExpectOK(Api(admin_.AccessKey, "PUT", "/users/" + v.Id.Hex() + "/actions/revoke"),
           "User revoked");
  User revoked = Reload(v);
  EXPECT_FALSE(revoked.Active);
  EXPECT_TRUE(revoked.AccessKey.empty());
  EXPECT_FALSE(SessionExists(v.AccessKey));
  // A second revocation finds neither key nor session and fails, so the call cannot be repeated
  // with the same result.
  ExpectError(Api(admin_.AccessKey, "PUT", "/users/" + v.Id.Hex() + "/actions/revoke"), 500,
              "Could not revoke the user");
  // An invalid id gets a 400 here, while the delete route answers 404 for a user it cannot find.
  ExpectError(Api(admin_.AccessKey, "PUT", "/users/abc/actions/revoke"), 400,
              "Could not retrieve user detail");
}

TEST_F(UserApi, KeyResetHandsOutTheNewKeyOnce) {
  User u = Member("uma@one.test", org1_, {{"apis", "read"}});
  auto a = Api(admin_.AccessKey, "PUT", "/users/" + u.Id.Hex() + "/actions/key/reset");
  ExpectOK(a, "User session renewed");
  // Meta is where the new key is handed over; if it were missing, the empty default would fail the
  // length check below.
  const std::string key = a.json.value("Meta", "");
  ASSERT_EQ(key.size(), 32u) << a.body;
  EXPECT_NE(key, u.AccessKey);
  EXPECT_EQ(Reload(u).AccessKey, key);
  // The old key stops working in the same step that makes the new one usable.
  EXPECT_FALSE(SessionExists(u.AccessKey));
  EXPECT_TRUE(SessionExists(key));
  // A later read by the administrator shows the hidden value, so the reset answer is the one
  // chance to note the key.
  EXPECT_EQ(Api(admin_.AccessKey, "GET", "/users/" + u.Id.Hex()).json["access_key"],
            std::string(kHiddenValue));
}

TEST_F(UserApi, DeleteEndsSessionsFirstAndReportsWhenItCannot) {
  User u = Member("uma@one.test", org1_, {{"apis", "read"}});
  auto dash = access::UserSessions.CreateDashboardSession(u);
  ExpectOK(Api(admin_.AccessKey, "DELETE", "/users/" + u.Id.Hex()), "User deleted");
  // Both kinds of session end with the user; a session holds its own copy of the user and could
  // otherwise outlive the record.
  EXPECT_FALSE(SessionExists(u.AccessKey));
  EXPECT_FALSE(SessionExists(*dash));
  User gone;
  EXPECT_FALSE(gone.GetById(u.Id.Hex()));
  ExpectError(Api(admin_.AccessKey, "DELETE", "/users/" + u.Id.Hex()), 404,
              "Could not retrieve user detail");

  // A revoked user has no API session to end.
  User r = Member("rex@one.test", org1_, {{"apis", "read"}});
  // Puts the user into the state a revocation leaves: no session and no key. The session is
  // deleted first, while the key is still known.
  ASSERT_TRUE(access::UserSessions.DeleteSession(r.AccessKey));
  r.AccessKey.clear();
  ASSERT_TRUE(r.Update());
  ExpectOK(Api(admin_.AccessKey, "DELETE", "/users/" + r.Id.Hex()), "User deleted");

  // With Redis gone the sessions cannot be ended: the user is kept and the failure told.
  User kept = Member("kim@one.test", org1_, {{"apis", "read"}});
  // The handler is called directly, since a request with an access key would need the caller's
  // session from the store that is now stopped.
  StopRedis();
  auto refused = Direct(api::DeleteUser, admin_, {{"userId", kept.Id.Hex()}});
  // Redis is started again before the checks, so a failed expectation cannot leave it stopped.
  StartRedis();
  ExpectError(refused, 500, "Could not delete the user's sessions");
  // The user is still stored, which fixes the order: sessions first, then the record. The other
  // order could leave live sessions for a deleted user.
  EXPECT_TRUE(Reload(kept).Id.Valid());
}

TEST_F(UserApi, PasswordChange) {
  // This user may write users but has no ResetPassword right, which matters when it tries to
  // change the administrator's password below.
  User u = Member("uma@one.test", org1_, {{"users", "write"}});
  ASSERT_TRUE(u.SetPasswordHash("first-pass1"));
  ASSERT_TRUE(u.Update());
  // Two sign-ins of the same user: one makes the change, the other shows what happens to the rest.
  auto own = access::UserSessions.CreateDashboardSession(u);
  auto other = access::UserSessions.CreateDashboardSession(u);
  ASSERT_TRUE(own && other);
  const std::string path = "/users/" + u.Id.Hex() + "/actions/reset";

  // Changing one's own password goes through a browser session (the CSRF step is that
  // chain's business): the handler is called with that session.
  auto change = [&](const std::string& body) {
    // The caller is read from the session on each call, and the Authorization header names that
    // session's token so that the handler can spare it.
    return Direct(api::UpdateUserPassword, access::UserSessions.GetSession(*own)->UserData,
                  {{"userId", u.Id.Hex()}}, body, {{"Authorization", *own}});
  };
  ExpectError(change(R"({"current_password":"","new_password":"second-pass2"})"), 403,
              "Current password missing");
  ExpectError(change(R"({"current_password":"wrong","new_password":"second-pass2"})"), 403,
              "Current password mismatch");
  // After the two refusals the first password still works.
  EXPECT_TRUE(Reload(u).IsPasswordCorrect("first-pass1"));
  // The current password is right here, so the new one is what fails, with exactly one finding
  // from the policy.
  auto weak = change(R"({"current_password":"first-pass1","new_password":"x"})");
  ExpectError(weak, 400, "User password validation failed.");
  EXPECT_EQ(weak.json["Errors"].size(), 1u) << weak.body;

  ExpectOK(change(R"({"current_password":"first-pass1","new_password":"second-pass2"})"),
           "User password updated");
  EXPECT_TRUE(Reload(u).IsPasswordCorrect("second-pass2"));
  EXPECT_TRUE(SessionExists(*own));     // the caller stays signed in
  EXPECT_FALSE(SessionExists(*other));  // every other sign-in ends
  // The API session under the access key is not a sign-in and survives the password change.
  EXPECT_TRUE(SessionExists(u.AccessKey));

  // Another user's password needs the ResetPassword right; no current password is asked.
  ExpectError(Api(u.AccessKey, "POST", "/users/" + admin_.Id.Hex() + "/actions/reset",
                  R"({"new_password":"third-pass3"})"),
              403, "Need ResetPassword permission to update another user's password");
  // This user holds ResetPassword and belongs to the same organisation, and both are needed for
  // the request that follows.
  User resetter = Member("rex@one.test", org1_, {{"users", "write"}, {"ResetPassword", "admin"}});
  ExpectOK(Api(resetter.AccessKey, "POST", path, R"({"new_password":"third-pass3"})"),
           "User password updated");
  EXPECT_TRUE(Reload(u).IsPasswordCorrect("third-pass3"));
  // An unknown user id gives the ownership error instead of a 404 for a caller who belongs to an
  // organisation.
  ExpectError(
      Api(resetter.AccessKey, "POST", "/users/" + record::ObjectId::New().Hex() + "/actions/reset",
          R"({"new_password":"third-pass3"})"),
      500, "Attempted unauthorised access");
  ExpectError(Api(resetter.AccessKey, "POST", path, "{"), 403, "Request body malformed");
}

TEST_F(UserApi, PasswordHistoryRefusesReuse) {
  // With a history of two, the two passwords set below are both remembered.
  Configure([](config::Config& c) { c.Security.EnforcePasswordHistory = 2; });
  User u = Member("uma@one.test", org1_, {{"users", "read"}});
  // The user has no ResetPassword right either, and its resets still succeed, unlike those of the
  // organisation member in the test above.
  User resetter = Member("rex@one.test", "", {{"users", "write"}});  // no organisation
  const std::string path = "/users/" + u.Id.Hex() + "/actions/reset";
  for (const char* pw : {"alpha-pass1", "beta-pass2"}) {
    ExpectOK(
        Api(resetter.AccessKey, "POST", path, std::string(R"({"new_password":")") + pw + "\"}"),
        "User password updated");
  }
  // alpha-pass1 is no longer the current password but is still within the last two, so it is
  // refused.
  ExpectError(Api(resetter.AccessKey, "POST", path, R"({"new_password":"alpha-pass1"})"), 403,
              "Password cannot be reused");
  // The refused reuse left the current password in place.
  EXPECT_TRUE(Reload(u).IsPasswordCorrect("beta-pass2"));
}

TEST_F(UserApi, CurrentUserComesFromTheSessionCookie) {
  User u = Member("uma@one.test", org1_, {{"users", "read"}});
  auto dash = access::UserSessions.CreateDashboardSession(u);
  ASSERT_TRUE(dash);
  // The store is changed after the session was made, so the two copies differ and the answer
  // reveals which one was read.
  u.FirstName = "Changed";
  ASSERT_TRUE(u.Update());  // the answer is the session's copy, not the store's

  // The request carries both: the access key in Authorization gets it through the API, and the
  // cookie names the dashboard session to report on.
  auto a = Call("GET", "/api/users/me/", "",
                {{"Authorization", u.AccessKey}, {"Cookie", "authorisation=" + *dash}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["first_name"], "First");
  // The key is shown in full because users are looking at their own record.
  EXPECT_EQ(a.json["access_key"], u.AccessKey);
  // The same access key without the cookie gives 404, so the key alone does not identify the
  // current user on this route.
  ExpectError(Api(u.AccessKey, "GET", "/users/me/"), 404, "Could not retrieve current user detail");
}

}  // namespace
}  // namespace orv::dashboard::users
