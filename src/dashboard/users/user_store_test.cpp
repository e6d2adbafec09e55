/*
 * Runs the user and group operations against the fixture's store and reads the outcome back,
 * either as raw documents or through a second object, so that the comparison is with stored data
 * and not with the object just written. Small helpers build and add records, and the fixture also
 * offers the settings and the notices sent to the UI. The ownership test at the end needs no
 * store; it switches the global setting on and off itself.
 */
#include <gtest/gtest.h>

#include "dashboard/users/password.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/users/user_group.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;
using UserStore = testing::StoreTest;

// Builds the record in memory only. The password stays empty, so a later Add() skips the history
// check and the hashing.
User NewUser(std::string email, std::string org = "", UserPermissionObject rights = {}) {
  User u;
  u.FirstName = "F";
  u.LastName = "L";
  u.EmailAddress = std::move(email);
  u.OrgID = std::move(org);
  u.Active = true;
  u.Rights = std::move(rights);
  return u;
}

User Added(std::string email, std::string org = "", UserPermissionObject rights = {}) {
  User u = NewUser(std::move(email), std::move(org), std::move(rights));
  auto st = u.Add();
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  return u;
}

TEST_F(UserStore, AddStoresHashKeyAndTimeUnderTheStoredNames) {
  User u = NewUser("ada@example.com", "org1", {{"apis", "read"}});
  u.Password = "plain secret";
  ASSERT_TRUE(u.Add());
  ASSERT_TRUE(u.Id.Valid());
  EXPECT_EQ(u.AccessKey.size(), 32u);
  // Add() has put the hash in place of the plain text in this same object.
  EXPECT_TRUE(PasswordMatches(u.Password, "plain secret"));

  // Reads the raw document, since going through User would hide a wrong stored field name.
  auto docs = Stored(kUsersCollection);
  ASSERT_EQ(docs.size(), 1u);
  const Document& d = docs[0];
  EXPECT_EQ(d.Get("_id")->AsObjectId(), u.Id);
  EXPECT_EQ(d.Get("emailaddress")->AsString(), "ada@example.com");
  EXPECT_EQ(d.Get("accesskey")->AsString(), u.AccessKey);
  EXPECT_EQ(d.Get("password")->AsString(), u.Password);
  EXPECT_EQ(d.Get("rights")->AsDocument().Get("apis")->AsString(), "read");
  EXPECT_EQ(d.Get("createdat")->type(), docstore::Type::kDateTime);
  // The schema marker is not stored, and the id appears only as "_id".
  EXPECT_FALSE(d.Has("api_model"));
  EXPECT_FALSE(d.Has("id"));
  // Searches the whole document, so the plain text may not turn up under any field.
  EXPECT_EQ(ToExtendedJson(d).find("plain secret"), std::string::npos);
  EXPECT_EQ(UINotices(), std::vector<std::string>{"info|New user added: ada@example.com|org1"});

  User back;
  ASSERT_TRUE(back.GetById(u.Id.Hex()));
  EXPECT_EQ(back.Password, u.Password);
  // Stored dates have millisecond precision, so the times are compared at that grain.
  EXPECT_EQ(back.CreatedAt.UnixMillis(), u.CreatedAt.UnixMillis());
  User by_key;
  ASSERT_TRUE(by_key.GetByAccessKey(u.AccessKey));
  EXPECT_EQ(by_key.Id, u.Id);
}

TEST_F(UserStore, AddWithoutPasswordAndWithARefusedPassword) {
  User none = Added("nopw@example.com");
  EXPECT_TRUE(none.Password.empty());

  Configure([](config::Config& c) { c.Security.EnforcePasswordHistory = 2; });
  User u = NewUser("reuse@example.com");
  // Puts the hash of "old" among the remembered ones, so choosing "old" again must be refused
  // while the history setting is 2.
  u.PWHistory = {*HashPassword("old")};
  u.Password = "old";
  EXPECT_FALSE(u.Add());
  EXPECT_TRUE(u.Password.empty());  // the plain text does not linger in the record
  // The refusal came before the insert, so nothing is stored under this address.
  EXPECT_EQ(Stored(kUsersCollection, Document{{"emailaddress", "reuse@example.com"}}).size(), 0u);
}

TEST_F(UserStore, LookupsByIdRefuseMalformedIds) {
  User u;
  // Too short, empty, letters that are not hexadecimal, and one digit too many.
  for (const char* id : {"abc", "", "zzzzzzzzzzzzzzzzzzzzzzzz", "5f5e100000000000000000aa0"}) {
    EXPECT_FALSE(u.GetById(id)) << id;
  }
  EXPECT_FALSE(u.GetById("5f5e100000000000000000aa"));  // well-formed, not stored
}

TEST_F(UserStore, EmailLookupsAreWholeAddressAnyCaseAndLiteral) {
  // The four addresses differ in one respect each: the plain form, another character where the dot
  // is, other letter case with another organisation, and a longer ending.
  Added("a.b@x.com", "org1");
  Added("aXb@x.com", "org1");
  Added("A.B@X.COM", "org2");
  Added("a.b@x.com.evil", "");

  Users found;
  ASSERT_TRUE(found.GetUsersByEmail("A.b@X.com"));
  EXPECT_EQ(found.List.size(), 2u);  // org1 and org2, not aXb, not the longer address

  ASSERT_TRUE(found.GetUsersByEmailAndOrgID("a.b@x.com", "org2"));
  ASSERT_EQ(found.List.size(), 1u);
  EXPECT_EQ(found.List[0].EmailAddress, "A.B@X.COM");
  ASSERT_TRUE(found.GetUsersByEmailAndOrgID("a.b@x.com.evil", ""));
  EXPECT_EQ(found.List.size(), 1u);
  ASSERT_TRUE(found.GetUsersByEmailAndOrgID("a.b@x.com", ""));
  EXPECT_TRUE(found.List.empty());  // an empty org id matches only users without one

  User one;
  ASSERT_TRUE(one.GetByEmailAndOrgID("A.B@x.com", "org1"));
  EXPECT_EQ(one.EmailAddress, "a.b@x.com");
  // As a pattern the brackets would merely group and the address would match; as text they belong
  // to the address, and no user has them.
  EXPECT_FALSE(one.GetByEmail("(a.b@x.com)"));
}

TEST_F(UserStore, SearchTakesTheQueryAsText) {
  Added("a.b@x.com", "org1");
  Added("aXb@x.com", "org1");
  Added("other@y.org", "org2");
  struct Case {
    std::string org, query;
    std::size_t want;
  };
  // The queries "." and "@" find all three because each address contains them. ".*" finds nothing
  // as text but would match everything as a pattern, and "(" alone would not even be a valid
  // pattern.
  const Case cases[] = {
      {"", "", 3},      {"org1", "", 2},      {"", "a.b", 1}, {"", "A.B", 1}, {"", ".", 3},
      {"", "x.com", 2}, {"org2", "x.com", 0}, {"", ".*", 0},  {"", "(", 0},   {"", "@", 3},
  };
  for (const auto& c : cases) {
    Users found;
    ASSERT_TRUE(found.Search(c.org, c.query)) << c.query;
    EXPECT_EQ(found.List.size(), c.want) << "org '" << c.org << "' query '" << c.query << "'";
  }
}

TEST_F(UserStore, GetListsOneOrganisationOrAll) {
  Added("a@x.com", "org1");
  Added("b@x.com", "org2");
  Added("c@x.com", "");
  Users all, one;
  ASSERT_TRUE(all.Get(""));
  EXPECT_EQ(all.List.size(), 3u);
  // A look-up with an organisation leaves out both the other organisation and the user without
  // one.
  ASSERT_TRUE(one.Get("org2"));
  ASSERT_EQ(one.List.size(), 1u);
  EXPECT_EQ(one.List[0].EmailAddress, "b@x.com");
}

TEST_F(UserStore, EmptyAccessKeyNeverFindsARevokedUser) {
  User u = Added("revoked@x.com");
  // A revoked user is one stored with an empty key; without such a record the look-up below would
  // fail for lack of any match.
  u.AccessKey.clear();
  ASSERT_TRUE(u.Update());
  User found;
  EXPECT_FALSE(found.GetByAccessKey(""));
}

TEST_F(UserStore, UpdateReplacesAndDeleteRemovesWithNotice) {
  User u = Added("u@x.com", "org1");
  u.FirstName = "Changed";
  // An emptied map must come back empty, which shows that Update() replaces the record and does
  // not merge into it.
  u.Rights.clear();
  ASSERT_TRUE(u.Update());
  User back;
  ASSERT_TRUE(back.GetById(u.Id.Hex()));
  EXPECT_EQ(back.FirstName, "Changed");
  EXPECT_TRUE(back.Rights.empty());

  User ghost = NewUser("ghost@x.com");
  EXPECT_FALSE(ghost.Update());  // no id
  // A fresh id gets past the validity check, so this time the store itself has to report that
  // nothing matched.
  ghost.Id = ObjectId::New();
  EXPECT_FALSE(ghost.Update());  // not stored
  EXPECT_FALSE(ghost.Delete());

  ASSERT_TRUE(u.Delete());
  EXPECT_FALSE(back.GetById(u.Id.Hex()));
  // The notice for adding the user came earlier, so only the last one is compared.
  EXPECT_EQ(UINotices().back(), "warning|User removed: u@x.com|org1");
}

TEST_F(UserStore, StoredUserWithoutCreationTimeShowsTheIdTime) {
  // Inserted directly, because Add() would set the creation time whose absence is tested.
  auto coll = OpenCollection(kUsersCollection);
  ASSERT_TRUE(coll);
  // The first four bytes of an object id are its time in seconds: 5f5e1000 is 1600000000, which is
  // 2020-09-13T12:26:40Z, the text expected below.
  const auto id = *ObjectId::FromHex("5f5e100000000000000000aa");
  ASSERT_TRUE((*coll)->InsertOne(Document{{"_id", id}, {"emailaddress", "old@x.com"}}));
  User u;
  ASSERT_TRUE(u.GetById(id.Hex()));
  // Loading leaves the field unset; the id's time is filled in only when the JSON form is made.
  EXPECT_TRUE(u.CreatedAt.IsZero());
  // Without a password the missing password time stays unset, the same on every read.
  EXPECT_TRUE(u.PasswordUpdated.IsZero());
  EXPECT_NE(u.MarshalJSON().find(R"("created_at":"2020-09-13T12:26:40Z")"), std::string::npos);

  // A password whose time was never kept reads as set now.
  const auto with_password = *ObjectId::FromHex("5f5e100000000000000000ab");
  // Only the presence of a password matters to GetById(), so this text need not be a usable hash.
  ASSERT_TRUE((*coll)->InsertOne(Document{
      {"_id", with_password}, {"emailaddress", "old2@x.com"}, {"password", "$2b$10$hash"}}));
  User p;
  ASSERT_TRUE(p.GetById(with_password.Hex()));
  EXPECT_FALSE(p.PasswordUpdated.IsZero());
}

UserGroup AddedGroup(std::string org, bool active, UserPermissionObject rights, int max_days = 0) {
  UserGroup g;
  // A group's Add() inserts the record as given, so the id is chosen here; members then refer to
  // it by its hexadecimal form.
  g.Id = ObjectId::New();
  g.Name = "g";
  g.OrgID = std::move(org);
  g.Active = active;
  g.Rights = std::move(rights);
  g.PasswordMaxDays = max_days;
  EXPECT_TRUE(g.Add());
  return g;
}

TEST_F(UserStore, GroupDecidesRightsAndActivity) {
  UserGroup g = AddedGroup("org1", true, {{"apis", "write"}});
  User member = Added("m@x.com", "org1", {{"keys", "read"}});
  // Set on the object only and never written. The rules take the group id from the object and read
  // the group from the store.
  member.GroupID = g.Id.Hex();

  auto rights = member.Permissions();
  ASSERT_TRUE(rights);
  // The member's own map says keys read, so equality with the group's map shows which one was
  // used.
  EXPECT_EQ(*rights, g.Rights);
  EXPECT_TRUE(member.IsActive());
  member.Active = false;
  EXPECT_FALSE(member.IsActive());
  member.Active = true;

  // Each IsActive() call reads the group again, so the change shows without reloading the member.
  g.Active = false;
  ASSERT_TRUE(g.Update());
  EXPECT_FALSE(member.IsActive());
  g.Active = true;
  ASSERT_TRUE(g.Update());
  EXPECT_TRUE(member.IsActive());

  ASSERT_TRUE(g.Delete());
  // The member still names the deleted group, and a group that cannot be found counts as inactive.
  EXPECT_FALSE(member.IsActive());
  auto gone = member.Permissions();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Can't find user group with given ID: " + g.Id.Hex());

  User loner = NewUser("l@x.com", "", {{"keys", "read"}});
  EXPECT_EQ(*loner.Permissions(), loner.Rights);
}

TEST_F(UserStore, PasswordLifetimeFromSettingGroupOrUser) {
  UserGroup g = AddedGroup("org1", true, {{"apis", "read"}}, 30);
  User u = Added("p@x.com", "org1");
  u.PasswordMaxDays = 7;
  ASSERT_TRUE(u.Update());

  // Walks up the order of precedence by adding one source at a time: the user's 7, then the
  // group's 30, then the setting's 90.
  EXPECT_EQ(u.GetPWExpiryDuration(), 7);  // no setting, no group
  u.GroupID = g.Id.Hex();
  EXPECT_EQ(u.GetPWExpiryDuration(), 30);
  Configure([](config::Config& c) { c.Security.UserPasswordMaxDays = 90; });
  EXPECT_EQ(u.GetPWExpiryDuration(), 90);
  User back;
  ASSERT_TRUE(back.GetById(u.Id.Hex()));
  // The limit is also written to the stored user and not merely returned.
  EXPECT_EQ(back.PasswordMaxDays, 90);
}

TEST_F(UserStore, GroupUpdatePushesRightsToItsMembersOnly) {
  UserGroup g = AddedGroup("org1", true, {{"apis", "read"}});
  std::vector<User> members;
  for (const char* email : {"m1@x.com", "m2@x.com", "m3@x.com"}) {
    User m = NewUser(email, "org1", {{"apis", "read"}});
    m.GroupID = g.Id.Hex();
    ASSERT_TRUE(m.Add());
    members.push_back(m);
  }
  // Shares the group id but not the organisation, so the update below must pass it by.
  User outsider = NewUser("o@x.com", "org2", {{"apis", "read"}});
  outsider.GroupID = g.Id.Hex();  // same group id, other organisation
  ASSERT_TRUE(outsider.Add());

  g.Rights = {{"apis", "write"}, {"keys", "read"}};
  ASSERT_TRUE(g.Update());
  for (const auto& m : members) {
    User back;
    ASSERT_TRUE(back.GetById(m.Id.Hex()));
    EXPECT_EQ(back.Rights, g.Rights) << m.EmailAddress;
    // Address and key are compared too, since the push may change nothing but the rights.
    EXPECT_EQ(back.EmailAddress, m.EmailAddress);
    EXPECT_EQ(back.AccessKey, m.AccessKey);
  }
  User back;
  ASSERT_TRUE(back.GetById(outsider.Id.Hex()));
  EXPECT_EQ(back.Rights, (UserPermissionObject{{"apis", "read"}}));

  UserGroup empty = AddedGroup("org1", true, {{"apis", "read"}});
  empty.Rights = {{"apis", "admin"}};
  EXPECT_TRUE(empty.Update());  // no members is no failure
}

TEST_F(UserStore, GroupLookupsAndLists) {
  AddedGroup("org1", true, {});
  AddedGroup("org2", false, {{"apis", "read"}});
  UserGroup g;
  EXPECT_FALSE(g.GetById("abc"));
  // Well-formed but not stored, so this fails in the store and not in the format check.
  EXPECT_FALSE(g.GetById(ObjectId::New().Hex()));
  UserGroups all, one;
  ASSERT_TRUE(all.Get(""));
  EXPECT_EQ(all.Groups.size(), 2u);
  ASSERT_TRUE(one.Get("org2"));
  ASSERT_EQ(one.Groups.size(), 1u);
  // The JSON form calls the map "user_permissions", while the stored form calls it "rights".
  EXPECT_EQ(record::ToJson(one.Groups[0]).find(R"("user_permissions":{"apis":"read"})") !=
                std::string::npos,
            true);
  UserGroup ghost;
  ghost.Id = ObjectId::New();
  EXPECT_FALSE(ghost.Delete());
  EXPECT_FALSE(ghost.Update());
}

TEST(ApiOwnership, RulesOfOwnership) {
  // The setting is global, so it is set here explicitly and switched off again at the end.
  config::SetGlobal([](config::Config& c) { c.EnableOwnership = true; });
  User u;
  u.Id = *ObjectId::FromHex("5f5e100000000000000000a1");
  u.OrgID = "org1";
  u.Rights = {{"apis", "write"}};
  ApiOwnership api;
  api.Id = *ObjectId::FromHex("5f5e100000000000000000f0");
  api.OrgID = "org1";
  EXPECT_TRUE(u.IsAPIOwner(api));  // no owners: open to the organisation

  // Copied while the owner lists are empty, so the refusal below can only come from the
  // organisation.
  ApiOwnership other = api;
  other.OrgID = "org2";
  auto st = u.IsAPIOwner(other);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "user org (org1) is not the same as the API org (org2).");

  // Neither owner is this user, and the user has no group yet, hence the empty brackets in the
  // expected message.
  api.UserOwners = {*ObjectId::FromHex("5f5e100000000000000000b2")};
  api.UserGroupOwners = {*ObjectId::FromHex("5f5e100000000000000000c3")};
  st = u.IsAPIOwner(api);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "user's Id (5f5e100000000000000000a1) and GroupId () were not found in the "
            "UserOwners and UserGroupOwners of api (5f5e100000000000000000f0)");
  u.GroupID = "5f5e100000000000000000c3";
  EXPECT_TRUE(u.IsAPIOwner(api));
  // Removes the match by group, so the next success is due to the user's own id alone.
  u.GroupID.clear();
  api.UserOwners.push_back(u.Id);
  EXPECT_TRUE(u.IsAPIOwner(api));

  // The copy has no group, which IsAdmin() requires; an administrator then passes even for another
  // organisation.
  User admin = u;
  admin.Rights = {{"IsAdmin", "admin"}};
  EXPECT_TRUE(admin.IsAPIOwner(other));
  config::SetGlobal([](config::Config& c) { c.EnableOwnership = false; });
  // The same call was refused above for its organisation; with ownership off, that check is not
  // reached.
  EXPECT_TRUE(u.IsAPIOwner(other));
}

}  // namespace
}  // namespace orv::dashboard::users
