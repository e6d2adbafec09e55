/*
 * Sends requests through the whole management-API chain, with sessions held in a real Redis
 * server, and checks how authentication, permissions, CSRF and ownership answer. Tests create
 * members with given rights in a new organisation and call as them, by access key or by dashboard
 * token. The second fixture adds ownership checks that record the ids they see. Those checks are
 * process-wide state, so it clears them before and after each test.
 */
#include "dashboard/access/api_auth.hpp"

#include <chrono>
#include <thread>

#include "dashboard/access/permissions.hpp"
#include "lib/log/logger.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::dashboard::access {
namespace {

using testing::ChainTest;

class ApiAuthorisation : public ChainTest {};

// The refusals follow the order in which APIAuthorisationRequired gives up: no token, no session,
// inactive user, missing right.
TEST_F(ApiAuthorisation, RefusalsOfTheChain) {
  std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  auto idle = Member("idle@example.com", org, {{"apis", "write"}});
  idle.Active = false;
  ASSERT_TRUE(idle.Update());
  // Saving the user is not enough: the chain judges the copy of the user held in the session,
  // which would still be active.
  ASSERT_TRUE(UserSessions.UpdateAPISession(idle));
  // The last argument is a freshly made group id, so it names no stored group.
  auto orphan =
      Member("orphan@example.com", org, {{"apis", "write"}}, record::ObjectId::New().Hex());

  ExpectError(Call("GET", "/api/apis/"), 401, "Authorization field empty");
  ExpectError(Api("Bearer ", "GET", "/apis/"), 401, "Authorization field empty");
  ExpectError(Api("no-such-session", "GET", "/apis/"), 401, "Not authorised");
  ExpectError(Api(idle.AccessKey, "GET", "/apis/"), 401, "User not active");
  // A member of a group that no longer exists is inactive.
  ExpectError(Api(orphan.AccessKey, "GET", "/apis/"), 401, "User not active");
  // Read on "apis" covers neither a write to the same section nor anything under the portal.
  ExpectError(Api(reader.AccessKey, "POST", "/apis/"), 403, kNoPermission);
  ExpectError(Api(reader.AccessKey, "PUT", "/portal/cname"), 403, kNoPermission);

  auto ok = Api(reader.AccessKey, "GET", "/apis/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json.value("Message", ""), "GetAPIList");
  EXPECT_EQ(ok.headers.Get("Content-Type"), "application/json");
  // Any signed-in user reaches the language files.
  EXPECT_EQ(Api(reader.AccessKey, "GET", "/language").status, 200);
}

TEST_F(ApiAuthorisation, AnUnreachableSessionStoreIs503AndServingResumesWhenItAnswers) {
  std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  ASSERT_EQ(Api(reader.AccessKey, "GET", "/apis/").status, 200);

  Redis({"SAVE"});  // the sessions come back with the restarted server
  redis_->Kill();
  {
    // Within one second the same failure is written once, however many requests meet it.
    auto& logger = orv::log::Shared();
    const auto frozen = std::chrono::steady_clock::now();
    // With the clock standing still, all three failures fall within the same second however slow
    // the machine is, so exactly one log line is expected.
    logger.SetClock([frozen] { return frozen; });
    test_support::LogCapture log;
    // The unknown token gets the same 503 as the valid key, since without the store the two cannot
    // be told apart. A 401 would tell the owner of a good key that it was refused.
    for (const std::string& token : {reader.AccessKey, reader.AccessKey, std::string("unknown")}) {
      auto down = Api(token, "GET", "/apis/");
      ExpectError(down, 503, kSessionStoreUnavailable);
      EXPECT_EQ(down.headers.Get("Retry-After"), kSessionStoreRetryAfter);
    }
    // The logger is shared by the process, so the running clock has to be put back for whatever
    // logs next.
    logger.SetClock([] { return std::chrono::steady_clock::now(); });
    EXPECT_EQ(log.Count("Could not get session"), 1) << log.Text();
  }

  redis_->Start();
  // The client redials after a pause of at most a second; the caller's key works again and an
  // unknown token is refused as before.
  testing::Answer back;
  // Up to 50 tries with pauses of 100 ms give the client about five seconds to reconnect.
  for (int i = 0; i < 50 && back.status != 200; ++i) {
    back = Api(reader.AccessKey, "GET", "/apis/");
    if (back.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(back.status, 200) << back.body;
  ExpectError(Api("no-such-session", "GET", "/apis/"), 401, "Not authorised");
}

TEST_F(ApiAuthorisation, EmptyRightsGrantNothingAndAdministratorsEverything) {
  std::string org = NewOrg();
  auto nobody = Member("nobody@example.com", org, {});
  // This one right opens every path below, including the portal, for which the member holds no
  // right of its own.
  auto admin = Member("admin@example.com", org, {{"IsAdmin", "admin"}});
  for (auto [method, path] :
       {std::pair{"GET", "/apis/"}, {"POST", "/apis/"}, {"PUT", "/portal/cname"}}) {
    ExpectError(Api(nobody.AccessKey, method, path), 403, kNoPermission);
    EXPECT_EQ(Api(admin.AccessKey, method, path).status, 200) << method << " " << path;
  }
}

// A group's rights replace the member's own instead of adding to them: the member holds write on
// "apis", the group only read, so GET passes and POST is refused.
TEST_F(ApiAuthorisation, GroupRightsDecideForMembers) {
  std::string org = NewOrg();
  std::string group = NewGroup(org, {{"apis", "read"}});
  auto member = Member("member@example.com", org, {{"apis", "write"}}, group);
  EXPECT_EQ(Api(member.AccessKey, "GET", "/apis/").status, 200);
  ExpectError(Api(member.AccessKey, "POST", "/apis/"), 403, kNoPermission);

  // The final false makes the group inactive, which makes its members inactive too, whatever their
  // own rights say.
  std::string closed = NewGroup(org, {{"apis", "write"}}, false);
  auto locked = Member("locked@example.com", org, {{"apis", "write"}}, closed);
  ExpectError(Api(locked.AccessKey, "GET", "/apis/"), 401, "User not active");
}

TEST_F(ApiAuthorisation, OwnPasswordResetWithReadOnUsers) {
  std::string org = NewOrg();
  auto reader = Member("users-reader@example.com", org, {{"users", "read"}});
  auto other = Member("other@example.com", org, {{"users", "read"}});
  // Read on "users" would not normally allow a POST. The reset passes because the id in the path
  // is the caller's own, which is why IsPermitted is also given the user's id; the same call for
  // another member gets 403.
  auto own = Api(reader.AccessKey, "POST", "/users/" + reader.Id.Hex() + "/actions/reset");
  EXPECT_EQ(own.status, 200) << own.body;
  ExpectError(Api(reader.AccessKey, "POST", "/users/" + other.Id.Hex() + "/actions/reset"), 403,
              kNoPermission);
}

TEST_F(ApiAuthorisation, SessionRenewalAndCsrfByKindOfToken) {
  Configure([](config::Config& c) { c.DashboardSessionLifetime = 120; });
  std::string org = NewOrg();
  auto writer = Member("writer@example.com", org, {{"apis", "write"}});
  std::string token = DashboardToken(writer);
  const std::string key = "orv-admin-api-" + token;

  // Cut to 20 seconds so that renewal shows: without it the TTL read after the request could be at
  // most 20, while a renewed session starts again from 120.
  Redis({"EXPIRE", key, "20"});
  auto page = Api(token, "GET", "/apis/");
  ASSERT_EQ(page.status, 200);
  // Renewed to the full lifetime (with slack for a loaded machine).
  EXPECT_GT(std::stoll(RedisCli({"TTL", key})), 110);
  // Redis answers -1 for a key that exists without an expiry. It is read before and after a
  // request by access key, to show that use does not give that session a lifetime.
  EXPECT_EQ(RedisCli({"TTL", "orv-admin-api-" + writer.AccessKey}), "-1");
  EXPECT_EQ(Api(writer.AccessKey, "GET", "/apis/").status, 200);
  EXPECT_EQ(RedisCli({"TTL", "orv-admin-api-" + writer.AccessKey}), "-1");
  // The list under the user's id holds the dashboard token alone; the access key is not entered
  // there.
  EXPECT_EQ(RedisCli({"LRANGE", "orv-admin-api-" + writer.Id.Hex(), "0", "-1"}), token);

  // A browser session must send the CSRF token pair; the access key needs none.
  auto refused = Api(token, "POST", "/apis/");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "CSRF Failure\n");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Api(writer.AccessKey, "POST", "/apis/").status, 200);

  std::string cookie(page.headers.Get("Set-Cookie"));
  ASSERT_TRUE(cookie.starts_with("csrf_token=")) << cookie;
  cookie = cookie.substr(0, cookie.find(';'));
  // Cookie and masked token have to come from the same page load, as they are checked against each
  // other.
  const std::string masked = page.json.value("Meta", "");
  ASSERT_EQ(masked.size(), 88u);
  EXPECT_EQ(Api(token, "POST", "/apis/", "", {{"Cookie", cookie}, {"X-CSRF-Token", masked}}).status,
            200);
  // The right cookie with a wrong header value is still refused, so the cookie alone proves
  // nothing.
  EXPECT_EQ(Api(token, "POST", "/apis/", "", {{"Cookie", cookie}, {"X-CSRF-Token", "bad"}}).status,
            400);
}

class Ownership : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Configure([](config::Config& c) { c.EnableOwnership = true; });
    // VerifyRequestOwnership does not look at EnableOwnership itself; the option takes effect when
    // the routes are built, so they must be rebuilt after it changes.
    BuildRoutes();
    org_ = NewOrg();
    user_ = Member("owner@example.com", org_, {{"portal", "write"}, {"apis", "write"}});
    // SetOwnershipChecks skips empty members, so a policy check left from elsewhere would survive
    // the empty .policy below.
    ResetOwnershipChecks();
    SetOwnershipChecks({
        .api = [](const users::User&, std::string_view id) -> Status {
          if (id == "mine") return Ok();
          return Fail("user org (a) is not the same as the API org (b).");
        },
        .policy = {},
        .developer =
            [this](const users::User& u, std::string_view id) {
              // Recorded before the verdict, so refused ids appear in checked_ as well.
              checked_.emplace_back(id);
              if (id == "missing") return OwnershipVerdict{false, Ok()};
              if (id == "theirs") return OwnershipVerdict{true, Fail("developer is not owned")};
              EXPECT_EQ(u.EmailAddress, "owner@example.com");
              return OwnershipVerdict{true, Ok()};
            },
    });
  }
  void TearDown() override {
    // The developer check captures this fixture and must not stay installed once the fixture is
    // gone.
    ResetOwnershipChecks();
    ChainTest::TearDown();
  }
  std::string org_;
  users::User user_;
  std::vector<std::string> checked_;
};

TEST_F(Ownership, DeveloperIsCheckedAlsoBesideAKeyId) {
  EXPECT_EQ(Api(user_.AccessKey, "DELETE", "/portal/developers/dev1/keys/k1").status, 200);
  EXPECT_EQ(Api(user_.AccessKey, "PUT", "/portal/developers/dev2/keys/k2").status, 200);
  // Compared before the refused calls, which would add "missing" and "theirs" to the list.
  EXPECT_EQ(checked_, (std::vector<std::string>{"dev1", "dev2"}));
  ExpectError(Api(user_.AccessKey, "PUT", "/portal/developers/missing/keys/k2"), 400,
              "Developer not found");
  ExpectError(Api(user_.AccessKey, "PUT", "/portal/developers/theirs/keys/k2"), 401,
              "developer is not owned");
}

TEST_F(Ownership, ApiAndPolicyChecks) {
  EXPECT_EQ(Api(user_.AccessKey, "GET", "/apis/mine").status, 200);
  ExpectError(Api(user_.AccessKey, "GET", "/apis/other"), 401,
              "user org (a) is not the same as the API org (b).");
  // No policy check installed: a request naming a policy is refused, never let through.
  ExpectError(Api(user_.AccessKey, "GET", "/portal/developers/dev1/k1/pol1"), 401,
              "Ownership of the policy cannot be checked");
}

TEST_F(Ownership, EachSubsystemInstallsItsOwnCheckWithoutErasingTheOthers) {
  // The empty members leave the API and developer checks from SetUp in place; only the policy
  // check is added.
  SetOwnershipChecks({.api = {},
                      .policy =
                          [](const users::User&, std::string_view) {
                            return OwnershipVerdict{true, Ok()};
                          },
                      .developer = {}});
  EXPECT_EQ(Api(user_.AccessKey, "GET", "/portal/developers/dev1/k1/pol1").status, 200);
  EXPECT_EQ(Api(user_.AccessKey, "GET", "/apis/mine").status, 200);
  ExpectError(Api(user_.AccessKey, "GET", "/apis/other"), 401,
              "user org (a) is not the same as the API org (b).");
  // Only the first request names a developer, and it gets as far as that check because the policy
  // now passes.
  EXPECT_EQ(checked_, std::vector<std::string>{"dev1"});
}

TEST_F(Ownership, OffMeansNoCheck) {
  Configure([](config::Config& c) { c.EnableOwnership = false; });
  BuildRoutes();
  // The checks are still installed and would refuse both ids; an empty checked_ shows that the
  // developer check was not even called.
  EXPECT_EQ(Api(user_.AccessKey, "GET", "/apis/other").status, 200);
  EXPECT_EQ(Api(user_.AccessKey, "PUT", "/portal/developers/theirs/keys/k2").status, 200);
  EXPECT_TRUE(checked_.empty());
}

}  // namespace
}  // namespace orv::dashboard::access
