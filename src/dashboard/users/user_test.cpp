/*
 * Checks the user record: its JSON form, who sees an access key, the admin and session rules, and
 * how passwords are hashed, limited and remembered. The JSON and rights tests work on plain User
 * values; tests that need cheap hashing or a history length run on a fixture that changes
 * process-wide state and resets it afterwards. Hashes are salted, so the password tests verify
 * them with IsPasswordCorrect or PasswordMatches instead of comparing them with a fixed text.
 */
#include "dashboard/users/user.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "config/global.hpp"
#include "dashboard/users/password.hpp"
#include "lib/secure/bcrypt.hpp"

namespace orv::dashboard::users {
namespace {

// Each bcrypt cost step doubles the work, so cost 4 means 16 rounds instead of the 1024 of cost 10
// and keeps the many hashes here quick. Cost and global configuration both outlive a test, so
// without TearDown a history length would leak into the next one.
class UserRules : public ::testing::Test {
 protected:
  void SetUp() override { SetBcryptCostForTesting(4); }
  void TearDown() override {
    // Zero has to bring back the normal cost: PasswordHashUsesCostTenAndVerifies runs without this
    // fixture and expects cost ten, whatever ran before it.
    SetBcryptCostForTesting(0);
    config::SetGlobal([](config::Config& c) { c.Security = {}; });
  }
  static void KeepHistory(int n) {
    config::SetGlobal([n](config::Config& c) { c.Security.EnforcePasswordHistory = n; });
  }
};

// Password and PWHistory are filled in so that their absence from the text means something. The
// exact comparison also pins the member order, null for an empty Rights map and year 1 for unset
// times.
TEST(UserJson, WritesMembersInOrderWithoutSecrets) {
  User u;
  u.FirstName = "Ada";
  u.EmailAddress = "ada@example.com";
  u.Password = "$2b$10$secrethash";
  u.PWHistory = {"$2b$10$older"};
  u.AccessKey = "0123456789abcdef0123456789abcdef";
  const std::string text = u.MarshalJSON();
  EXPECT_EQ(
      text,
      R"({"api_model":{},"first_name":"Ada","last_name":"","email_address":"ada@example.com",)"
      R"("org_id":"","active":false,"id":"","access_key":"0123456789abcdef0123456789abcdef",)"
      R"("user_permissions":null,"group_id":"","password_max_days":0,)"
      R"("password_updated":"0001-01-01T00:00:00Z","last_login_date":"0001-01-01T00:00:00Z",)"
      R"("created_at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(text.find("secrethash"), std::string::npos);
  EXPECT_EQ(text.find("older"), std::string::npos);
}

TEST(UserJson, CreationTimeFallsBackToTheIdOnlyWhenUnset) {
  // The first four bytes of an ObjectId hold its creation second, which is where the expected 2020
  // time comes from.
  auto id = ObjectId::FromHex("5f5e100000000000000000aa");  // 0x5f5e1000 = 1600000000
  ASSERT_TRUE(id);
  User u;
  u.Id = *id;
  EXPECT_NE(u.MarshalJSON().find(R"("created_at":"2020-09-13T12:26:40Z")"), std::string::npos);
  // Once set, CreatedAt wins over the id. The 250000000 nanoseconds are a quarter second, written
  // as .25 without trailing zeros.
  u.CreatedAt = Time::FromUnix(1700000000, 250000000);
  EXPECT_NE(u.MarshalJSON().find(R"("created_at":"2023-11-14T22:13:20.25Z")"), std::string::npos);
}

TEST(UserJson, ReadingIgnoresPasswordHistoryAndCreationTime) {
  User u;
  // A value is set beforehand to show that the created_at in the text is skipped: the record must
  // still say 1000 afterwards.
  u.CreatedAt = Time::FromUnix(1000);
  auto st =
      UserFromJSON(R"({"first_name":"B","password":"x","PWHistory":["h"],"id":"",)"
                   R"("created_at":"2020-01-01T00:00:00Z","user_permissions":{"apis":"read"},)"
                   R"("access_key":"k","password_updated":"2021-01-01T00:00:00Z"})",
                   u);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(u.FirstName, "B");
  EXPECT_TRUE(u.Password.empty());
  EXPECT_TRUE(u.PWHistory.empty());
  // An empty id text does not fail the read; it leaves the id invalid.
  EXPECT_FALSE(u.Id.Valid());
  EXPECT_EQ(u.CreatedAt, Time::FromUnix(1000));
  EXPECT_EQ(u.Rights, (UserPermissionObject{{"apis", "read"}}));
  EXPECT_EQ(u.AccessKey, "k");
  EXPECT_EQ(u.PasswordUpdated.Rfc3339(), "2021-01-01T00:00:00Z");
}

TEST(UserJson, AccessKeyIsShownOnlyToItsOwner) {
  User owner;
  owner.Id = ObjectId::New();
  owner.AccessKey = "k1";
  User other;
  other.Id = ObjectId::New();
  EXPECT_EQ(UserForViewer(owner, &owner).AccessKey, "k1");
  EXPECT_EQ(UserForViewer(owner, &other).AccessKey, kHiddenValue);
  // No viewer at all is treated like a stranger.
  EXPECT_EQ(UserForViewer(owner, nullptr).AccessKey, kHiddenValue);
  // A cleared key stays empty instead of turning into the hidden marker, so a missing key can be
  // told from a withheld one.
  User revoked = owner;
  revoked.AccessKey.clear();
  EXPECT_EQ(UserForViewer(revoked, &other).AccessKey, "");
  // Two users without ids are not the same person.
  User a, b;
  a.AccessKey = "ka";
  EXPECT_EQ(UserForViewer(a, &b).AccessKey, kHiddenValue);
}

TEST(User, IsAdminOnlyThroughTheAdminLevelAndNeverInAGroup) {
  struct Case {
    UserPermissionObject rights;
    std::string group;
    bool admin;
  };
  // The last two cases carry the same rights and differ in the group alone, so it is the group
  // that takes the admin status away.
  const Case cases[] = {
      {{}, "", false},
      {{{"apis", "deny"}}, "", false},
      {{{"apis", "read"}}, "", false},
      {{{"IsAdmin", "read"}, {"apis", "read"}}, "", false},
      {{{"IsAdmin", "admin"}}, "", true},
      {{{"IsAdmin", "admin"}}, "5f5e100000000000000000aa", false},
  };
  for (const auto& c : cases) {
    User u;
    u.Rights = c.rights;
    u.GroupID = c.group;
    EXPECT_EQ(u.IsAdmin(), c.admin) << record::ToJson(c.rights) << " group " << c.group;
  }
}

TEST(User, SessionIdIsTheIdOrTheOrganisationAndAddress) {
  User u;
  u.OrgID = "org1";
  u.EmailAddress = "a@b.c";
  EXPECT_EQ(u.SessionID(), "org1a@b.c");
  u.Id = *ObjectId::FromHex("5f5e100000000000000000aa");
  EXPECT_EQ(u.SessionID(), "5f5e100000000000000000aa");
}

TEST(User, AccessKeysAreDashlessRandomUuids) {
  User u;
  const std::string a = u.GenerateApiKey();
  EXPECT_EQ(u.AccessKey, a);
  // A version 4 UUID without dashes: 12 digits, the version digit 4, 3 digits, a variant digit
  // from 8 to b, then 15 digits, 32 in all. regex_match must cover the whole text, so extra
  // characters fail.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << a;
  EXPECT_NE(u.GenerateApiKey(), a);
}

TEST(User, PasswordHashUsesCostTenAndVerifies) {
  User u;
  ASSERT_TRUE(u.SetPasswordHash("correct horse"));
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(u.Password.rfind("$2b$10$", 0), 0u) << u.Password;
  EXPECT_FALSE(u.PasswordUpdated.IsZero());
  EXPECT_TRUE(u.IsPasswordCorrect("correct horse"));
  EXPECT_FALSE(u.IsPasswordCorrect("correct horsE"));
  EXPECT_FALSE(u.IsPasswordCorrect(""));
  // A user with no stored hash must refuse even the empty password.
  User none;
  EXPECT_FALSE(none.IsPasswordCorrect(""));
}

// bcrypt reads 72 bytes: a longer new password is refused, counted in bytes, and a hash kept
// from before of a longer password still verifies.
TEST_F(UserRules, NewPasswordsLongerThanTheHashReadsAreRefused) {
  // 24 signs of three bytes are exactly 72 bytes and pass; one more "a" makes 73 bytes and fails,
  // although that is only 25 characters.
  std::string euros;
  for (int i = 0; i < 24; ++i) euros += "\u20ac";  // three bytes each
  struct Case {
    std::string password;
    bool accepted;
  } cases[] = {{std::string(72, 'a'), true},
               {std::string(73, 'a'), false},
               {euros, true},
               {euros + "a", false},
               {std::string(200, 'b'), false}};
  for (const auto& c : cases) {
    auto checked = CheckNewPasswordLength(c.password);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.password.size() << " bytes";
    User u;
    EXPECT_EQ(u.SetPasswordHash(c.password), c.accepted) << c.password.size() << " bytes";
    EXPECT_EQ(u.Password.empty(), !c.accepted);
    // An accepted password has no error to read, so the checks below are for refusals only.
    if (c.accepted) continue;
    EXPECT_TRUE(checked.error().Is(ErrorKind::kInvalidArgument));
    EXPECT_EQ(checked.error().message, kPasswordTooLong);
    auto hashed = HashPassword(c.password);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().message, kPasswordTooLong);
  }
  // Stored before the limit: the whole long password still signs in.
  const std::string long_password(80, 'c');
  // Hashing directly with BcryptHash goes around the length check in HashPassword, which is how a
  // hash of 80 bytes can be made here.
  auto kept = secure::BcryptHash(long_password, 4, "$2b$");
  ASSERT_TRUE(kept) << kept.error().message;
  User old;
  old.Password = *kept;
  EXPECT_TRUE(old.IsPasswordCorrect(long_password));
}

TEST_F(UserRules, PasswordWithNulIsRefusedAndRecordKept) {
  User u;
  ASSERT_TRUE(u.SetPasswordHash("first"));
  const std::string before = u.Password;
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string would
  // end after "a".
  EXPECT_FALSE(u.SetPasswordHash(std::string("a\0b", 3)));
  EXPECT_EQ(u.Password, before);
}

// With three entries kept, p1 to p4 leave p2, p3 and p4, oldest first. Trying p2 again is refused
// and changes nothing, while p1 was pushed out by p4, so it is accepted and goes to the end.
TEST_F(UserRules, HistoryKeepsTheLastNAndRefusesReuse) {
  KeepHistory(3);
  User u;
  for (const char* pw : {"p1", "p2", "p3", "p4"}) ASSERT_TRUE(u.CheckUserPasswordHistory(pw)) << pw;
  ASSERT_EQ(u.PWHistory.size(), 3u);
  EXPECT_TRUE(PasswordMatches(u.PWHistory[0], "p2"));
  EXPECT_TRUE(PasswordMatches(u.PWHistory[2], "p4"));
  const auto before = u.PWHistory;
  EXPECT_FALSE(u.CheckUserPasswordHistory("p2"));
  EXPECT_EQ(u.PWHistory, before);
  EXPECT_TRUE(u.CheckUserPasswordHistory("p1"));
  EXPECT_TRUE(PasswordMatches(u.PWHistory.back(), "p1"));
}

// A length of 0 switches the history off: the same password passes twice, nothing is added, and
// the entry already there is kept.
TEST_F(UserRules, HistoryOffAcceptsEverythingAndLeavesItAlone) {
  KeepHistory(0);
  User u;
  u.PWHistory = {"$2b$04$abcdefghijklmnopqrstuu5jUBqxUq7cwM1i2E5mEQqvFcHyvQ2Ky"};
  EXPECT_TRUE(u.CheckUserPasswordHistory("p1"));
  EXPECT_TRUE(u.CheckUserPasswordHistory("p1"));
  EXPECT_EQ(u.PWHistory.size(), 1u);
}

// Going from 5 to 2 does not cut the list to 2 at once. Adding "f" drops only the oldest entry,
// "a", so "b" to "f" remain, still five.
TEST_F(UserRules, LoweredHistoryShrinksOneEntryPerChange) {
  KeepHistory(5);
  User u;
  for (const char* pw : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(u.CheckUserPasswordHistory(pw));
  KeepHistory(2);
  ASSERT_TRUE(u.CheckUserPasswordHistory("f"));
  EXPECT_EQ(u.PWHistory.size(), 5u);
  EXPECT_TRUE(PasswordMatches(u.PWHistory.front(), "b"));
}

}  // namespace
}  // namespace orv::dashboard::users
