// Two organisations' portals and the dashboard on one server: what one tenant's visitors do
// reaches neither the other tenant's developers nor the dashboard's users.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/record/json.hpp"
#include "tests/fixture/portal_site.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDeveloper;
using test_support::HttpReply;
using test_support::PortalSite;
using test_support::PortalVisitor;

constexpr const char* kEmail = "dev@example.com";
constexpr const char* kPassword = "first-pass-1";
constexpr const char* kDashboardPassword = "Pa55word-long";
constexpr int kLimit = 3;

bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

// Where a sign-in is tried.
enum class Door { kPortalA, kPortalB, kDashboard };
// How it ended.
enum class Outcome { kIn, kRefused, kHeldBack };

std::string_view Name(Door door) {
  switch (door) {
    case Door::kPortalA:
      return "portal A";
    case Door::kPortalB:
      return "portal B";
    case Door::kDashboard:
      return "dashboard";
  }
  return "";
}

class PortalTenants : public ::testing::Test {
 protected:
  // The limit by client address; all of the tests' requests come from one.
  virtual int AddressLimit() const { return kLimit; }

  void SetUp() override {
    const int address_limit = AddressLimit();
    site_ = std::make_unique<PortalSite>(
        test_support::PortalSiteOptions{.edit = [address_limit](config::Config& c) {
          c.Security.LoginFailureUsernameLimit = kLimit;
          c.Security.LoginFailureIPLimit = address_limit;
        }});
    org_b_ = site_->MakeOrganisation("Other org");
    // The reset token reaches the developer only by e-mail: the test takes it from the event
    // that sends the e-mail. The emitter keeps its listeners for the life of the process.
    auto& emitter = dashboard::services::Emitter();
    emitter.SetMaxListeners(emitter.MaxListeners() + 1);
    emitter.OnTyped<PortalDeveloper, std::string>(
        std::string(dashboard::gatewaylink::kPortalPasswordResetEvent),
        [seen = seen_](const PortalDeveloper& developer, const std::string& token) {
          std::lock_guard lock(seen->mu);
          seen->org = developer.OrgId;
          seen->token = token;
        });
  }

  std::string RootA() const { return site_->Root(); }
  std::string RootB() const { return "/" + org_b_ + "/"; }
  std::string Root(Door door) const { return door == Door::kPortalA ? RootA() : RootB(); }

  HttpReply SignUp(const std::string& root, const std::string& email = kEmail) {
    auto v = site_->Visitor();
    v.Get(root + "register/");
    return v.PostForm(
        root + "register/",
        {{"username", email}, {"password", kPassword}, {"password_confirm", kPassword}});
  }

  // A dashboard user of organisation A with the developers' address.
  void MakeDashboardUser() {
    const test_support::Headers admin = {{"admin-auth", test_support::kPortalAdminSecret}};
    const std::string user = R"({"first_name":"Ann","last_name":"Lee","email_address":")" +
                             std::string(kEmail) + R"(","password":")" + kDashboardPassword +
                             R"(","org_id":")" + site_->org() +
                             R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})";
    auto made = site_->server().Call("POST", "/admin/users/", user, admin);
    ASSERT_EQ(made.status, 200) << made.body;
    auto meta = record::ParseJson(made.body);
    const std::string id = meta ? (*meta)["Meta"].value("id", "") : "";
    // The admin API sets a password only on an update.
    ASSERT_EQ(site_->server().Call("PUT", "/admin/users/" + id, user, admin).status, 200);
  }

  Outcome SignIn(Door door, const std::string& password, const std::string& user = kEmail) {
    auto r = SignInAnswer(door, password, user);
    if (door == Door::kDashboard && r.status == 302 && r.Header("Location") == "/") {
      return Outcome::kIn;
    }
    if (door != Door::kDashboard && r.status == 302) return Outcome::kIn;
    return Has(r.body, "limit of failed login attempts") ? Outcome::kHeldBack : Outcome::kRefused;
  }
  HttpReply SignInAnswer(Door door, const std::string& password, const std::string& user) {
    if (door == Door::kDashboard) {
      auto page = site_->server().Get("/");
      const test_support::Headers form = {
          {"Content-Type", "application/x-www-form-urlencoded"},
          {"Cookie", "csrf_token=" + page.SetCookieValue("csrf_token")}};
      return site_->server().Call(
          "POST", "/login",
          test_support::FormBody(
              {{"username", user},
               {"password", password},
               {"csrf_token", test_support::FormFieldValue(page.body, "csrf_token")}}),
          form);
    }
    auto v = site_->Visitor();
    v.Get(Root(door) + "login/");
    return v.PostForm(Root(door) + "login/", {{"username", user}, {"password", password}});
  }
  void ForgetFailures() {
    for (const auto& key : site_->server().redis().Keys("*failed-login-*")) {
      site_->server().redis().Command({"DEL", key});
    }
  }

  std::string LastToken(std::string* org = nullptr) {
    std::lock_guard lock(seen_->mu);
    if (org) *org = seen_->org;
    return seen_->token;
  }

  std::unique_ptr<PortalSite> site_;
  std::string org_b_;
  struct SeenToken {
    std::mutex mu;
    std::string org;
    std::string token;
  };
  std::shared_ptr<SeenToken> seen_ = std::make_shared<SeenToken>();
};

// A reset token is spent only on the portal that issued it, even where another organisation
// has a developer of the same address.
TEST_F(PortalTenants, ResetTokenIsSpentOnlyOnThePortalThatIssuedIt) {
  ASSERT_EQ(SignUp(RootA()).status, 302);
  ASSERT_EQ(SignUp(RootB()).status, 302);
  auto v = site_->Visitor();
  v.Get(RootA() + "password_reset/");
  v.PostForm(RootA() + "password_reset/", {{"email", kEmail}});
  std::string issued_for;
  const std::string token = LastToken(&issued_for);
  ASSERT_EQ(token.size(), 36u);
  ASSERT_EQ(issued_for, site_->org());

  struct Case {
    Door spent_on;
    bool resets;
  };
  // The foreign portal first: a token it took would be gone for its own.
  const Case cases[] = {{Door::kPortalB, false}, {Door::kPortalA, true}};
  for (const auto& c : cases) {
    const std::string page = Root(c.spent_on) + "password_reset/?reset_token=" + token;
    auto opened = v.Get(page);
    EXPECT_EQ(Has(opened.body, "unknown or has expired"), !c.resets) << Name(c.spent_on);
    auto posted = v.PostForm(
        page, {{"password", "second-pass-2"}, {"password_confirmation", "second-pass-2"}});
    EXPECT_EQ(posted.status, c.resets ? 302 : 200) << Name(c.spent_on) << "\n" << posted.body;
    EXPECT_EQ(SignIn(c.spent_on, "second-pass-2"), c.resets ? Outcome::kIn : Outcome::kRefused)
        << Name(c.spent_on);
  }
  EXPECT_EQ(SignIn(Door::kPortalB, kPassword), Outcome::kIn);
}

// Failed sign-ins are counted per portal and apart from the dashboard: anonymous failures on
// one organisation's portal hold back nobody anywhere else.
TEST_F(PortalTenants, FailedSignInsAreCountedPerPortalAndApartFromTheDashboard) {
  ASSERT_EQ(SignUp(RootA()).status, 302);
  ASSERT_EQ(SignUp(RootB()).status, 302);
  MakeDashboardUser();
  struct Case {
    Door failed_at;
    Door tried_at;
    Outcome outcome;
  };
  const Case cases[] = {
      {Door::kPortalB, Door::kPortalA, Outcome::kIn},
      {Door::kPortalB, Door::kDashboard, Outcome::kIn},
      {Door::kDashboard, Door::kPortalA, Outcome::kIn},
      {Door::kPortalA, Door::kPortalB, Outcome::kIn},
      // The door that saw the failures stays shut for the name and the address.
      {Door::kPortalB, Door::kPortalB, Outcome::kHeldBack},
      {Door::kDashboard, Door::kDashboard, Outcome::kHeldBack},
  };
  for (const auto& c : cases) {
    ForgetFailures();
    for (int i = 0; i <= kLimit; ++i) SignIn(c.failed_at, "wrong-password-9");
    const std::string right = c.tried_at == Door::kDashboard ? kDashboardPassword : kPassword;
    EXPECT_EQ(SignIn(c.tried_at, right), c.outcome)
        << "failures at " << Name(c.failed_at) << ", sign-in at " << Name(c.tried_at);
  }
}

// The limit by name alone: failures are counted by the account the name reaches, and while the
// counters cannot be read nobody signs in.
class PortalAccountThrottle : public PortalTenants {
 protected:
  int AddressLimit() const override { return 0; }
};

TEST_F(PortalAccountThrottle, EverySpellingOfTheNameCountsForTheAccount) {
  ASSERT_EQ(SignUp(RootA()).status, 302);
  MakeDashboardUser();
  const std::string spellings[] = {"dev@example.com", "DEV@EXAMPLE.COM", "Dev@Example.com"};
  for (const Door door : {Door::kPortalA, Door::kDashboard}) {
    const std::string right = door == Door::kDashboard ? kDashboardPassword : kPassword;
    for (const auto& failed_as : spellings) {
      for (const auto& tried_as : spellings) {
        ForgetFailures();
        for (int i = 0; i < kLimit; ++i) SignIn(door, "wrong-password-9", failed_as);
        EXPECT_EQ(SignIn(door, right, tried_as), Outcome::kHeldBack)
            << Name(door) << ": failures as " << failed_as << ", sign-in as " << tried_as;
      }
    }
    // Below the limit the account signs in under any spelling.
    ForgetFailures();
    for (int i = 0; i + 1 < kLimit; ++i) SignIn(door, "wrong-password-9", spellings[1]);
    EXPECT_EQ(SignIn(door, right, spellings[2]), Outcome::kIn) << Name(door);
  }
}

TEST_F(PortalAccountThrottle, NobodySignsInWhileTheCountersCannotBeRead) {
  ASSERT_EQ(SignUp(RootA()).status, 302);
  MakeDashboardUser();
  const std::string redis_address = "127.0.0.1:" + std::to_string(site_->server().redis().port());
  site_->server().redis().Stop();
  for (const Door door : {Door::kPortalA, Door::kDashboard}) {
    const std::string right = door == Door::kDashboard ? kDashboardPassword : kPassword;
    for (int i = 0; i <= kLimit; ++i) SignInAnswer(door, "wrong-password-9", kEmail);
    auto r = SignInAnswer(door, right, kEmail);
    EXPECT_EQ(r.status, 503) << Name(door) << "\n" << r.body;
    EXPECT_EQ(r.body, "Signing in is not possible at the moment, please try again later\n")
        << Name(door);
    EXPECT_FALSE(Has(r.body, redis_address)) << Name(door);
  }
  site_->server().redis().Start();
  for (const Door door : {Door::kPortalA, Door::kDashboard}) {
    const std::string right = door == Door::kDashboard ? kDashboardPassword : kPassword;
    EXPECT_EQ(SignIn(door, right), Outcome::kIn) << Name(door);
  }
}

// No account is made on the portal of an organisation that does not exist, nor under another
// spelling of a real organisation's id: one spelling names it, the one its ids are written in.
TEST_F(PortalTenants, SignUpUnderAnOrganisationThatDoesNotExistIsNotFound) {
  std::vector<std::string> unknown = {"not-an-org", record::ObjectId::New().Hex()};
  std::string upper = site_->org();
  std::string mixed = site_->org();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < mixed.size(); i += 2) {
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  }
  for (const auto& spelling : {upper, mixed}) {
    if (spelling != site_->org()) unknown.push_back(spelling);
  }
  auto developer_count = [&] {
    dashboard::users::OrganisationDocument org;
    EXPECT_TRUE(org.GetById(site_->org()));
    return org.DeveloperCount;
  };
  const auto count_before = developer_count();
  for (const auto& org : unknown) {
    auto v = site_->Visitor();
    v.Get(RootA() + "register/");  // the site-wide CSRF pair
    const std::string page = "/" + org + "/register/";
    EXPECT_EQ(v.Call("GET", page).status, 404) << org;
    auto posted = v.PostForm(page, {{"username", "ghost@example.com"},
                                    {"password", kPassword},
                                    {"password_confirm", kPassword}});
    EXPECT_EQ(posted.status, 404) << org << "\n" << posted.body;
    EXPECT_TRUE(posted.SetCookieValue(org + "_portal").empty()) << org;
    PortalDeveloper ghost;
    EXPECT_FALSE(ghost.GetByEmail(org, "ghost@example.com")) << org;
  }
  EXPECT_EQ(developer_count(), count_before);
  // A real organisation's sign-up still signs in, with a cookie no other site's request carries.
  auto made = SignUp(RootA(), "real@example.com");
  ASSERT_EQ(made.status, 302) << made.body;
  bool lax = false;
  for (const auto& set : made.HeaderValues("Set-Cookie")) {
    if (set.starts_with(site_->org() + "_portal=")) lax = Has(set, "; SameSite=Lax");
  }
  EXPECT_TRUE(lax);
}

// The developer quota after a stop in the middle of sign-ups: the places that stop left taken
// are free again once the server has started anew.
TEST(PortalQuotaAfterAStop, PlacesOfCutShortSignUpsAreGivenBackAtStart) {
  PortalSite site({.quota = 3});
  auto signed_up = [&](const std::string& email) {
    auto v = site.Visitor();
    return site.SignUp(v, email, kPassword);
  };
  ASSERT_EQ(signed_up("one@example.com").status, 302);
  // What a process ended between the reservation and the insert leaves: two places held and
  // no developers for them.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(dashboard::portal::ReserveDeveloperPlace(site.org()));
  auto count = [&] {
    dashboard::users::OrganisationDocument org;
    EXPECT_TRUE(org.GetById(site.org()));
    return org.DeveloperCount;
  };
  ASSERT_EQ(count(), 3);
  EXPECT_TRUE(Has(signed_up("two@example.com").body, "developer limit"));

  site.server().Restart();
  EXPECT_EQ(count(), 1);
  struct Case {
    std::string email;
    bool admitted;
  };
  const Case cases[] = {
      {"two@example.com", true}, {"three@example.com", true}, {"four@example.com", false}};
  for (const auto& c : cases) {
    auto r = signed_up(c.email);
    EXPECT_EQ(r.status == 302, c.admitted) << c.email << "\n" << r.body;
  }
  EXPECT_EQ(count(), 3);
}

}  // namespace ORV_FILE_NAMESPACE
}  // namespace orv
