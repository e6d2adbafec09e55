/*
 * Drives the bootstrap page through the page fixture and then checks three things: the answer, the
 * stored organisations and users, and the claim key in Redis. Most cases run the real API
 * handlers; others pass empty or wrapped operations to force a failure or to interfere halfway.
 * Another dashboard is imitated by writing the claim key directly, under the prefixed name it has
 * in Redis. The cases expect to start with no organisation stored, since the page is open only
 * then.
 */
#include "dashboard/pages/bootstrap_page.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dashboard/access/sessions.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "tests/support/dashboard/page_fixture.hpp"

namespace orv::dashboard::pages {

using access::UserSessions;
using web::Context;

namespace {

using testing::Form;
using testing::Page;

const BootstrapOperations& RealOperations() {
  static const BootstrapOperations ops{users::api::CreateOrganisation, users::api::AdminCreateUser,
                                       users::api::UpdateUserPassword};
  return ops;
}

// The order of the fields matters: a later test blanks first_name by its position.
Form SetupForm(std::string email = "admin@acme.test", std::string password = "first-Pa55") {
  return {{"owner_name", "Acme"},        {"owner_slug", "acme"}, {"email_address", email},
          {"first_name", "Ada"},         {"last_name", "Admin"}, {"password", password},
          {"confirm_password", password}};
}

// Orgs and AllUsers read the store directly, so the checks do not depend on what the page claims
// to have done. A failed read marks the test as failed but still returns the list.
class BootstrapRoute : public testing::PageTest {
 protected:
  static Page Run(std::string method, std::string target, const Form& form = {},
                  const BootstrapOperations& ops = RealOperations()) {
    return Serve([&](Context& ctx) { Bootstrap(ctx, ops); }, std::move(method), std::move(target),
                 form);
  }
  static std::vector<users::OrganisationDocument> Orgs() {
    users::ApiRegister reg;
    EXPECT_TRUE(reg.GetOrganisations());
    return reg.Organisations;
  }
  static std::vector<users::User> AllUsers() {
    users::Users all;
    EXPECT_TRUE(all.Get(""));
    return all.List;
  }
};

TEST_F(BootstrapRoute, FormWhileNoOrganisationExists) {
  auto page = Run("GET", "/bootstrap");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page.body, "Dashboard setup"));
  EXPECT_TRUE(Has(page.body, R"(name="owner_slug")"));
  EXPECT_FALSE(Has(page.body, "Error while bootstrapping"));
  EXPECT_TRUE(Has(Run("GET", "/bootstrap?fail=true").body, "Error while bootstrapping"));
}

TEST_F(BootstrapRoute, SetUpCreatesTheOrganisationAndAnAdministratorAndSignsIn) {
  auto page = Run("POST", "/bootstrap", SetupForm());
  EXPECT_EQ(page.status, 302) << page.body;
  EXPECT_EQ(page.location, "/");
  ASSERT_FALSE(page.session.empty());

  auto orgs = Orgs();
  // Stops the test here if the count is wrong, because the lines below index the first element.
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0].OwnerName, "Acme");
  EXPECT_EQ(orgs[0].OwnerSlug, "acme");
  EXPECT_TRUE(orgs[0].CNAMEEnabled);
  auto users = AllUsers();
  ASSERT_EQ(users.size(), 1u);
  const auto& admin = users[0];
  EXPECT_EQ(admin.EmailAddress, "admin@acme.test");
  EXPECT_EQ(admin.FirstName, "Ada");
  EXPECT_EQ(admin.OrgID, orgs[0].Id.Hex());
  EXPECT_TRUE(admin.Active);
  EXPECT_TRUE(admin.IsAdmin());
  EXPECT_TRUE(admin.IsPasswordCorrect("first-Pa55"));

  auto session = UserSessions.GetSession(page.session);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->UserData.Id, admin.Id);

  // Closed from now on, whatever the method.
  for (const std::string method : {"GET", "POST"}) {
    // The second post uses a new address, so a set-up that wrongly ran again would show up as a
    // second user instead of being hidden by a duplicate-address refusal.
    auto again = Run(method, "/bootstrap", SetupForm("other@acme.test"));
    EXPECT_EQ(again.status, 302);
    EXPECT_EQ(again.location, "/");
  }
  EXPECT_EQ(Orgs().size(), 1u);
  EXPECT_EQ(AllUsers().size(), 1u);
  // The claim is given back.
  EXPECT_EQ(redis_->Command({"EXISTS", "orv-admin-api-" + std::string(kBootstrapClaimKey)}), "0");
}

TEST_F(BootstrapRoute, PasswordIsSetExactlyAsTyped) {
  // One password exercises both encodings: the quote and backslash need escaping in the JSON for
  // the password handler, while the ampersand, plus, equals, space and percent need it in the
  // sign-in form.
  const std::string password = R"(q"uo\te&+ =%)";
  auto page = Run("POST", "/bootstrap", SetupForm("admin@acme.test", password));
  EXPECT_EQ(page.location, "/");
  auto users = AllUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(users[0].IsPasswordCorrect(password));
}

TEST_F(BootstrapRoute, PasswordAgainstThePolicyLeavesTheAccountWithoutOne) {
  auto page = Run("POST", "/bootstrap", SetupForm("admin@acme.test", "abc"));
  EXPECT_EQ(page.status, 302);
  // This is the sign-in's failure answer, not the set-up's: the creation succeeded, the password
  // was refused, and the sign-in then failed.
  EXPECT_EQ(page.location, "/?fail=true");
  EXPECT_TRUE(page.session.empty());
  EXPECT_EQ(Orgs().size(), 1u);
  auto users = AllUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(users[0].Password.empty());
}

TEST_F(BootstrapRoute, FailedStepsSendTheBrowserBackToTheFailedForm) {
  // With no handlers registered the first step fails before anything is stored, so the page
  // remains open for the second post below.
  BootstrapOperations no_ops;
  auto page = Run("POST", "/bootstrap", SetupForm(), no_ops);
  EXPECT_EQ(page.location, "/bootstrap?fail=true");
  EXPECT_TRUE(Orgs().empty());

  // A user the admin API refuses (no first name): the organisation stays behind.
  Form form = SetupForm();
  // Counting from zero, the fields are owner_name, owner_slug, email_address, first_name, so index
  // 3 is the first name.
  form[3].second = "";
  page = Run("POST", "/bootstrap", form);
  EXPECT_EQ(page.location, "/bootstrap?fail=true");
  EXPECT_EQ(Orgs().size(), 1u);
  EXPECT_TRUE(AllUsers().empty());
}

TEST_F(BootstrapRoute, FailingOrganisationCountIsAServerError) {
  for (const std::string method : {"GET", "POST"}) {
    // Repeated for each method, because after the first failure the store is connected again and
    // the POST would find it working.
    services::Store().SetDB(nullptr);  // the store reconnects after a failure
    auto page = Run(method, "/bootstrap", SetupForm());
    EXPECT_EQ(page.status, 500) << method;
    EXPECT_TRUE(page.location.empty());
  }
}

TEST_F(BootstrapRoute, SimultaneousSetUpsCreateOneOrganisationAndOneAdministrator) {
  constexpr int kRacers = 6;
  // Sized before the threads start, so each racer writes only its own element and no lock is
  // needed.
  std::vector<Page> pages(kRacers);
  std::atomic<int> ready{0};
  {
    // Leaving this block joins the threads, so the pages are read only after every racer has
    // finished.
    std::vector<std::jthread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        // Each racer spins until all six have arrived, which makes the posts overlap as closely as
        // possible.
        ++ready;
        while (ready.load() < kRacers) std::this_thread::yield();
        // Different addresses ensure that a single stored user comes from the set-up guard and not
        // from a uniqueness check on the address.
        pages[i] = Run("POST", "/bootstrap", SetupForm("admin" + std::to_string(i) + "@acme.test"));
      });
    }
  }
  EXPECT_EQ(Orgs().size(), 1u);
  ASSERT_EQ(AllUsers().size(), 1u);
  int signed_in = 0;
  for (const auto& page : pages) {
    EXPECT_EQ(page.status, 302);
    EXPECT_EQ(page.location, "/");
    if (!page.session.empty()) ++signed_in;
  }
  // The losers are also sent to the root page, but without a session; only the winner was signed
  // in.
  EXPECT_EQ(signed_in, 1);
}

TEST_F(BootstrapRoute, SetUpWaitsForAnotherDashboardsClaim) {
  // Another dashboard on the same Redis holds the claim and finishes its set-up a little later.
  const std::string key = "orv-admin-api-" + std::string(kBootstrapClaimKey);
  redis_->Command({"SET", key, "other-dashboard", "EX", "60"});
  std::jthread other([&] {
    // Long enough for several 50 ms polls, and far below the 15 seconds after which the page gives
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The organisation must exist before the key goes away. The waiting post then wins the claim,
    // counts again, finds this organisation and creates nothing.
    NewOrg("Elsewhere");
    redis_->Command({"DEL", key});
  });
  auto page = Run("POST", "/bootstrap", SetupForm());
  other.join();
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "/");
  auto orgs = Orgs();
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0].OwnerName, "Elsewhere");
  EXPECT_TRUE(AllUsers().empty());
  EXPECT_EQ(redis_->Command({"EXISTS", key}), "0");
}

TEST_F(BootstrapRoute, AClaimHeldByAnotherDashboardIsLeftAlone) {
  // The claim expires mid-way and another dashboard takes it: releasing ours must not drop theirs.
  const std::string key = "orv-admin-api-" + std::string(kBootstrapClaimKey);
  BootstrapOperations ops = RealOperations();
  // Kept separately because the wrapper replaces the member; calling through ops inside it would
  // recurse without end.
  auto create_org = ops.CreateOrganisation;
  ops.CreateOrganisation = [&](AdminContext& ctx) {
    // A plain SET overwrites the page's token while its claim is in use, which has the same effect
    // as an expiry followed by a new claim.
    redis_->Command({"SET", key, "other-dashboard", "EX", "60"});
    create_org(ctx);
  };
  auto page = Run("POST", "/bootstrap", SetupForm(), ops);
  EXPECT_EQ(page.location, "/");
  EXPECT_EQ(redis_->Command({"GET", key}), "other-dashboard");
}

}  // namespace
}  // namespace orv::dashboard::pages
