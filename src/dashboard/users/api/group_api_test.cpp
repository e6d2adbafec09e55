/*
 * Drives the user-group routes over the API as callers of organisation "org1" and then reads the
 * store to see what was really kept. SetUp signs in an administrator, and CreateGroup gives the
 * later tests a group to work on. The tests cover forged ids and organisations, limits on the
 * rights a caller may hand out, the spread of group rights to members, access across
 * organisations, and what deletion does to members.
 */
#include <gtest/gtest.h>

#include "dashboard/users/rights.hpp"
#include "dashboard/users/user_group.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

class GroupApi : public testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = Member("admin@one.test", "org1", {{"IsAdmin", "admin"}});
  }
  // Creates a group through the API and finds its id in the list.
  std::string CreateGroup(const std::string& body) {
    // The create answer carries no id (its Meta is null), so the id has to be looked up in the
    // store afterwards.
    auto a = Api(admin_.AccessKey, "POST", "/usergroups/", body);
    ExpectOK(a, "User group created");
    EXPECT_TRUE(a.json["Meta"].is_null());
    UserGroups groups;
    EXPECT_TRUE(groups.Get("org1"));
    // The last group of the list is taken as the new one; an empty list gives "" and lets the
    // calling test fail on its own checks.
    return groups.Groups.empty() ? "" : groups.Groups.back().Id.Hex();
  }
  User admin_;
};

TEST_F(GroupApi, CreateInTheCallersOrganisationAndList) {
  // With no groups the list is null rather than [], and there is still one page.
  auto empty = Api(admin_.AccessKey, "GET", "/usergroups/");
  EXPECT_EQ(empty.body, R"({"groups":null,"pages":1})");

  const std::string forged = record::ObjectId::New().Hex();
  // The body tries to choose its own id and organisation. Both are overwritten by the handler, so
  // the stored group has a fresh id and belongs to "org1".
  const std::string id = CreateGroup(R"({"name":"Ops","id":")" + forged +
                                     R"(","org_id":"org2","active":true,"user_permissions":{}})");
  ASSERT_TRUE(record::ObjectId::IsHex(id));
  EXPECT_NE(id, forged);
  UserGroup stored;
  ASSERT_TRUE(stored.GetById(id));
  EXPECT_EQ(stored.OrgID, "org1");
  EXPECT_TRUE(stored.Rights.empty());  // empty rights are allowed at creation

  auto list = Api(admin_.AccessKey, "GET", "/usergroups/");
  ASSERT_EQ(list.json["groups"].size(), 1u) << list.body;
  EXPECT_EQ(list.json["groups"][0]["name"], "Ops");
  auto one = Api(admin_.AccessKey, "GET", "/usergroups/" + id);
  EXPECT_EQ(one.json["id"], id);
  // Rights that are empty in the store appear as null in the answer.
  EXPECT_EQ(one.json["user_permissions"], nullptr);

  // "abc" is not a valid id, and it gets the same 404 as a group that cannot be found.
  ExpectError(Api(admin_.AccessKey, "GET", "/usergroups/abc"), 404,
              "Could not retrieve user group detail");
  ExpectError(Api(admin_.AccessKey, "POST", "/usergroups/", "[]"), 403, "Request body malformed");
}

TEST_F(GroupApi, RightsAreCheckedLikeUserRights) {
  // The manager may write groups and users but only read apis, so "apis":"read" is the highest
  // apis level it can pass on.
  User manager = Member("max@one.test", "org1",
                        {{"user_groups", "write"}, {"users", "write"}, {"apis", "read"}});
  // An unknown level is answered with 400 before the caller's own rights are compared, since the
  // validity check runs first.
  ExpectError(Api(manager.AccessKey, "POST", "/usergroups/",
                  R"({"name":"g","user_permissions":{"apis":"sometimes"}})"),
              400, "Invalid user permission level set for apis");
  ExpectError(Api(manager.AccessKey, "POST", "/usergroups/",
                  R"({"name":"g","user_permissions":{"IsAdmin":"admin"}})"),
              403, kNoEscalation);
  // The manager holds "read" for apis, so "write" goes beyond its own level and is refused.
  ExpectError(Api(manager.AccessKey, "POST", "/usergroups/",
                  R"({"name":"g","user_permissions":{"apis":"write"}})"),
              403, kNoEscalation);
  ExpectOK(Api(manager.AccessKey, "POST", "/usergroups/",
               R"({"name":"g","user_permissions":{"apis":"read"}})"),
           "User group created");
  UserGroups groups;
  ASSERT_TRUE(groups.Get("org1"));
  // Only the last request succeeded, so exactly one group proves that the three refused ones
  // stored nothing.
  EXPECT_EQ(groups.Groups.size(), 1u);

  // A user cannot be put into a group whose rights its caller could not give.
  UserGroup strong;
  // The group is added straight to the store, because the manager could not create one with
  // "IsAdmin" through the API.
  strong.Id = record::ObjectId::New();
  strong.OrgID = "org1";
  strong.Active = true;
  strong.Rights = {{"IsAdmin", "admin"}};
  ASSERT_TRUE(strong.Add());
  User member = Member("mia@one.test", "org1", {{"apis", "read"}});
  // The rights in this body equal those the member already has; the refusal comes from the
  // group_id alone, which would bring in "IsAdmin".
  ExpectError(Api(manager.AccessKey, "PUT", "/users/" + member.Id.Hex(),
                  R"({"first_name":"Mia","last_name":"Lee","email_address":"mia@one.test",)"
                  R"("active":true,"user_permissions":{"apis":"read"},"group_id":")" +
                      strong.Id.Hex() + "\"}"),
              403, kNoEscalation);
  EXPECT_TRUE(Reload(member).GroupID.empty());
}

TEST_F(GroupApi, UpdatePushesRightsToMembersAndGuardsResetPassword) {
  // The group starts with a ResetPassword level, which the update steps below must neither change
  // nor lose.
  const std::string id = CreateGroup(
      R"({"name":"Ops","active":true,"user_permissions":{"apis":"read","ResetPassword":"admin"}})");
  std::vector<User> members;
  for (const char* email : {"m1@one.test", "m2@one.test"}) {
    User m = Member(email, "org1", {{"apis", "read"}});
    // Membership is written directly to the store, while the members' own rights still differ from
    // the group's.
    m.GroupID = id;
    ASSERT_TRUE(m.Update());
    members.push_back(m);
  }
  const std::string path = "/usergroups/" + id;
  // Empty rights pass at creation but not on update.
  ExpectError(Api(admin_.AccessKey, "PUT", path, R"({"name":"Ops","user_permissions":{}})"), 403,
              "To create a user specify at least one permission, or make him an admin.");
  ExpectError(Api(admin_.AccessKey, "PUT", path,
                  R"({"name":"Ops","user_permissions":{"apis":"read","ResetPassword":"read"}})"),
              403, kResetPasswordAdminOnly);
  ExpectError(Api(admin_.AccessKey, "PUT", path, "{"), 400, "Request body malformed");

  ExpectOK(
      Api(admin_.AccessKey, "PUT", path,
          R"({"name":"Ops2","org_id":"org2","active":true,"user_permissions":{"apis":"write"}})"),
      "User group updated");
  UserGroup stored;
  ASSERT_TRUE(stored.GetById(id));
  EXPECT_EQ(stored.Name, "Ops2");
  EXPECT_EQ(stored.OrgID, "org1");
  // The update body names only apis, so the ResetPassword level in the expected rights is the one
  // carried over from the stored group.
  const UserPermissionObject want{{"apis", "write"}, {"ResetPassword", "admin"}};
  EXPECT_EQ(stored.Rights, want);
  // The handler itself has no step for members; saving the group has to bring their stored rights
  // into line.
  for (const auto& m : members) EXPECT_EQ(Reload(m).Rights, want) << m.EmailAddress;

  // An unknown id leaves the handler with an empty group whose organisation is not "org1", so the
  // answer is the ownership error and not a 404.
  ExpectError(Api(admin_.AccessKey, "PUT", "/usergroups/" + record::ObjectId::New().Hex(),
                  R"({"name":"x","user_permissions":{"apis":"read"}})"),
              500, "Attempted unauthorised access");
}

TEST_F(GroupApi, OtherOrganisationsGroupsAreOutOfReach) {
  // Stored directly, since a group created through the API would land in the caller's own
  // organisation.
  UserGroup theirs;
  theirs.Id = record::ObjectId::New();
  theirs.OrgID = "org2";
  theirs.Name = "Theirs";
  theirs.Rights = {{"apis", "read"}};
  ASSERT_TRUE(theirs.Add());
  const std::string path = "/usergroups/" + theirs.Id.Hex();
  ExpectError(Api(admin_.AccessKey, "GET", path), 500, "Attempted unauthorised access");
  ExpectError(
      Api(admin_.AccessKey, "PUT", path, R"({"name":"Mine","user_permissions":{"apis":"read"}})"),
      500, "Attempted unauthorised access");
  ExpectError(Api(admin_.AccessKey, "DELETE", path), 500, "Attempted unauthorised access");
  // The foreign group does not show up in the list either, which looks the same as having no
  // groups.
  EXPECT_EQ(Api(admin_.AccessKey, "GET", "/usergroups/").body, R"({"groups":null,"pages":1})");
  UserGroup stored;
  ASSERT_TRUE(stored.GetById(theirs.Id.Hex()));
  // The name is unchanged, so the refused update and the refused delete both stopped before the
  // store.
  EXPECT_EQ(stored.Name, "Theirs");
}

TEST_F(GroupApi, DeletedGroupLeavesItsMembersInactive) {
  const std::string id =
      CreateGroup(R"({"name":"Ops","active":true,"user_permissions":{"apis":"read"}})");
  User m = Member("m1@one.test", "org1", {{"apis", "read"}});
  m.GroupID = id;
  ASSERT_TRUE(m.Update());
  // The member is active while its group exists, which makes the group's deletion the only cause
  // of the change checked below.
  EXPECT_TRUE(m.IsActive());
  ExpectOK(Api(admin_.AccessKey, "DELETE", "/usergroups/" + id), "User group deleted");
  ExpectError(Api(admin_.AccessKey, "GET", "/usergroups/" + id), 404,
              "Could not retrieve user group detail");
  ExpectError(Api(admin_.AccessKey, "DELETE", "/usergroups/" + id), 404,
              "Could not retrieve user detail");
  User back = Reload(m);
  // Deletion does not clear the member's group id. The id now points to no group, and that is what
  // makes IsActive false.
  EXPECT_EQ(back.GroupID, id);
  EXPECT_FALSE(back.IsActive());
}

}  // namespace
}  // namespace orv::dashboard::users
