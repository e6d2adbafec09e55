/*
 * Checks the identity rules and the reading of the handler settings against literal inputs.
 * Identities come from one small builder and are given names or raw claims where a case needs
 * them. Settings are parsed from JSON text, so types and absent members reach the reader as they
 * would from a stored profile.
 */
#include "identitybroker/quelp/identity-handlers/identity_rules.hpp"

#include <gtest/gtest.h>

#include "identitybroker/quelp/identity-handlers/identity_settings.hpp"
#include "lib/record/json_text.hpp"

namespace orv::identitybroker::identityhandlers {
namespace {

quelp::ProviderUser User(std::string id, std::string provider, std::string email = "") {
  quelp::ProviderUser u;
  u.UserID = std::move(id);
  u.Provider = std::move(provider);
  u.Email = std::move(email);
  return u;
}

TEST(IdentityRules, IdentityWithoutEmailGetsAddressOfItsOwn) {
  // The two ids differ only in "." and "_". Escaping gives "_2e" and "_5f", so the addresses stay
  // apart; an underscore kept as it is would weaken that.
  auto a = ChooseEmail(User("ab.c/1", "ADProvider"), "");
  auto b = ChooseEmail(User("ab_c/1", "ADProvider"), "");
  EXPECT_EQ(a, "sso-ab_2ec_2f1@adprovider.invalid");
  EXPECT_EQ(b, "sso-ab_5fc_2f1@adprovider.invalid");
  EXPECT_NE(a, b);
  // With neither name set, the display name falls through to the address just generated.
  EXPECT_EQ(DisplayName(User("x", "p"), a), a);
}

TEST(IdentityRules, CustomEmailClaimWinsWhenText) {
  auto user = User("u", "p", "given@x.com");
  // A number and a JSON null stand for claims that are present but unusable; both must fall back
  // to the user's own e-mail.
  user.RawData = {{"mail", "claimed@x.com"}, {"other", 3}, {"empty", nullptr}};
  EXPECT_EQ(ChooseEmail(user, "mail"), "claimed@x.com");
  EXPECT_EQ(ChooseEmail(user, "other"), "given@x.com");
  EXPECT_EQ(ChooseEmail(user, "empty"), "given@x.com");
  EXPECT_EQ(ChooseEmail(user, ""), "given@x.com");
}

TEST(IdentityRules, DisplayNameJoinsOnlyWhatIsSet) {
  struct Case {
    std::string first, last, want;
  };
  for (const auto& c : {Case{"Ann", "", "Ann"}, Case{"", "Lee", "Lee"},
                        Case{"Ann", "Lee", "Ann Lee"}, Case{"", "", "e@x"}}) {
    auto user = User("u", "p");
    user.FirstName = c.first;
    user.LastName = c.last;
    EXPECT_EQ(DisplayName(user, "e@x"), c.want);
  }
}

TEST(IdentityRules, GroupsSplitAtEverySingleBlankAndLastMappedWins) {
  // Two blanks in a row enclose an empty piece, which is kept as a name rather than dropped.
  EXPECT_EQ(groupsStringer("staff  admins"), (std::vector<std::string>{"staff", "", "admins"}));
  EXPECT_EQ(groupsStringer(record::ParseJsonOrThrow(R"(["a",1,"b"])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(groupsStringer(record::Json(5)).empty());

  std::map<std::string, std::string> mapping{{"staff", "g-staff"}, {"admins", "g-admins"}};
  auto user = User("u", "p");
  // "groups" and "list" hold the same two mapped names in opposite order, so the differing results
  // show that position in the claim decides, not the order of the mapping.
  user.RawData = {{"groups", "staff  admins"}, {"none", "guests"}, {"list", {"admins", "staff"}}};
  EXPECT_EQ(GetGroupId(user, "groups", "dflt", mapping), "g-admins");
  EXPECT_EQ(GetGroupId(user, "list", "dflt", mapping), "g-staff");
  // An empty default comes back unchanged when the claim is present but has no mapped name.
  EXPECT_EQ(GetGroupId(user, "none", "", mapping), "");
  EXPECT_EQ(GetGroupId(user, "absent", "dflt", mapping), "dflt");
  EXPECT_EQ(GetGroupId(user, "", "dflt", mapping), "dflt");
}

TEST(IdentityRules, ActionsMapToSections) {
  EXPECT_EQ(*mapActionToModule("GenerateOrLoginUserProfile"), "dashboard");
  EXPECT_EQ(*mapActionToModule("GenerateOrLoginDeveloperProfile"), "portal");
  auto other = mapActionToModule("GenerateTemporaryAuthToken");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "action does not exist");
  EXPECT_EQ(TokenReferenceKey("p1", User("u1", "github")), "p1-u1@github.com");
}

TEST(IdentitySettings, ReadsSectionsAndRefusesTokenAuthWithoutBaseApi) {
  auto read = [](const char* text) { return ReadIdentitySettings(record::ParseJsonOrThrow(text)); };
  auto defaulted = read(R"({"TokenAuth":{"BaseAPIID":"b1"}})");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->Token.Expires, 3600);
  // The fraction of 90.7 is cut off, not rounded, which would give 91.
  auto truncated = read(R"({"TokenAuth":{"BaseAPIID":"b1","Expires":90.7},"DashboardCredential":"c",
                          "DisableOneTokenPerAPI":true,
                          "OAuth":{"APIListenPath":"l","RedirectURI":"r","ResponseType":"token",
                                   "ClientId":"c1","Secret":"s","BaseAPIID":"b2","NoRedirect":true}})");
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->Token.Expires, 90);
  EXPECT_EQ(truncated->DashboardCredential, "c");
  EXPECT_TRUE(truncated->DisableOneTokenPerAPI);
  EXPECT_EQ(truncated->OAuth.ClientId, "c1");
  EXPECT_TRUE(truncated->OAuth.NoRedirect);
  // A missing and a null "BaseAPIID" must be refused with the same message.
  for (const char* bad : {R"({"TokenAuth":{}})", R"({"TokenAuth":{"BaseAPIID":null}})"}) {
    auto refused = read(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "Base API cannot be empty");
  }
  // The last text carries a valid "BaseAPIID" so that reading gets as far as the wrongly typed
  // "Expires".
  for (const char* wrong :
       {R"([1])", R"({"DashboardCredential":5})", R"({"OAuth":{"NoRedirect":"yes"}})",
        R"({"TokenAuth":{"BaseAPIID":"b","Expires":"soon"}})"}) {
    EXPECT_FALSE(read(wrong)) << wrong;
  }
  // A null configuration succeeds with defaults: the base API is demanded only when a "TokenAuth"
  // section is there.
  EXPECT_TRUE(ReadIdentitySettings(record::Json()));
}

}  // namespace
}  // namespace orv::identitybroker::identityhandlers
