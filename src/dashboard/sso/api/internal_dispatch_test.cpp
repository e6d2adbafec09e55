/*
 * Drives the dispatch functions through a route chain built by the fixture and checks both what
 * the broker gets back and what the log holds. One stub handler echoes its request, so the tests
 * can see what arrived at the far end. Each test raises the shared logger to Debug before
 * dispatching, since the path line is written at that level, and sets it to Info before reading
 * the captured log.
 */
#include "dashboard/sso/api/internal_dispatch.hpp"

#include <gmock/gmock.h>

#include "dashboard/sso/api/handlers.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::dashboard::sso::api {
namespace {

using access::testing::ChainTest;
using ::testing::HasSubstr;
using ::testing::Not;

// The log check against this text means something only while it equals the admin secret that the
// fixture configures.
constexpr const char* kChainAdminSecret = "chain-admin-secret";

class InternalDispatch : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    // A management-API route that answers 201 with what it was sent.
    ChainTest::BuildRoutes([](web::Registry& registry) {
      RegisterHandlers(registry);
      registry.AddHandler<web::APIContext>("CreatePortalDeveloper", [](web::APIContext& ctx) {
        ctx.Response().WriteHeader(201);
        // Echoing the body and the host lets the test tell a body that was passed on from one that
        // was lost, and shows that no host was set.
        ctx.Response().Write("made " + ctx.Request().body + " host=" +
                             std::string(ctx.Request().Host()));
      });
    });
    org_ = NewOrg();
    user_ = Member("ann@example.com", org_, {{"IsAdmin", "admin"}});
  }

  std::string org_;
  users::User user_;
};

TEST_F(InternalDispatch, CreatedReachesTheBrokerAsOkAndRefusalsKeepTheirStatus) {
  test_support::LogCapture log;
  orv::log::Shared().SetLevel(orv::log::Level::Debug);
  // The stub writes 201, which is below 202, so the caller sees 200 and no error.
  auto made = CustomDispatcherDashboard("/api/portal/developers", "POST", user_.AccessKey,
                                        std::string(R"({"email":"x"})"));
  EXPECT_EQ(made.status, 200);
  EXPECT_FALSE(made.error);
  // No host named: the request is routed as one without a host name.
  EXPECT_EQ(made.body, R"(made {"email":"x"} host=)");

  // The refusal's own body has to come through along with its status, because the broker gets no
  // other detail: the error text is the same fixed one for every refused status.
  auto refused = CustomDispatcherDashboard("/api/portal/developers", "POST", "not-a-key", {});
  EXPECT_EQ(refused.status, 401);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "response code from dashboard was not 200");
  EXPECT_THAT(refused.body, HasSubstr("Not authorised"));

  // The administrative hook sends admin_secret as "admin-auth".
  auto by_admin = CustomSuperDispatcherDashboard(
      "/admin/sso", "POST",
      std::string(R"({"ForSection":"dashboard","OrgID":")" + org_ +
                  R"(","EmailAddress":"bo@example.com"})"));
  EXPECT_EQ(by_admin.status, 200) << by_admin.body;
  EXPECT_THAT(by_admin.body, HasSubstr("SSO Nonce created"));

  // "no slash" fails on its first character, so this 500 comes from the dispatcher's own check and
  // not from a route.
  auto unbuildable = DispatchInternalRequest("no slash", "GET", user_.AccessKey, "Authorization", {});
  EXPECT_EQ(unbuildable.status, 500);
  EXPECT_TRUE(unbuildable.error);

  orv::log::Shared().SetLevel(orv::log::Level::Info);
  // The log keeps the route's 201, not the 200 given to the broker. The refused call has the same
  // path but logs 401, so the count stays at one.
  EXPECT_EQ(log.Count("path:/api/portal/developersmethod:POST response code:201"), 1);
  EXPECT_EQ(log.Count("Failed to create request"), 1);
  EXPECT_THAT(log.Text(), Not(HasSubstr(user_.AccessKey)));
  EXPECT_THAT(log.Text(), Not(HasSubstr(kChainAdminSecret)));
}

TEST_F(InternalDispatch, KeysInThePathStayOutOfTheLog) {
  test_support::LogCapture log;
  orv::log::Shared().SetLevel(orv::log::Level::Debug);
  // The answers of both calls are ignored; what counts is that the path is logged whatever the
  // route replies.
  const std::string key = "secretkey0123456789";
  (void)CustomDispatcherDashboard("/api/apis/a1/keys/" + key, "DELETE", user_.AccessKey, {});
  (void)CustomDispatcherDashboard("/api/portal/developers/ssokey/" + key, "GET", user_.AccessKey,
                                  {});
  orv::log::Shared().SetLevel(orv::log::Level::Info);
  // The key follows "keys" here and "ssokey" in the next check, the two segment names that hide
  // what comes after them.
  EXPECT_EQ(log.Count("path:/api/apis/a1/keys/<hidden>method:DELETE"), 1);
  EXPECT_EQ(log.Count("path:/api/portal/developers/ssokey/<hidden>method:GET"), 1);
  EXPECT_THAT(log.Text(), Not(HasSubstr(key)));
}

}  // namespace
}  // namespace orv::dashboard::sso::api
