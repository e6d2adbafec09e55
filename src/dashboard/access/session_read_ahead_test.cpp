// The session read begun on the listener's I/O thread, over a real server, a real Redis and
// the embedded store: the same answers as the session step's own read, one read per request,
// and answers on the I/O thread for routes that never block.
#include "dashboard/access/session_read_ahead.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "dashboard/access/access_registration.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "platform/http/server/server.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/dashboard/read_ahead_listener.hpp"

namespace orv::dashboard::access {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using platform::http::testing::BodyOf;
using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;
using testing::Ask;
using testing::ChainTest;
using testing::Listening;
using testing::Steady;

// Calls of a Redis command since the last reset of the statistics.
int Calls(const std::string& info, const std::string& command) {
  const auto at = info.find("cmdstat_" + command + ":calls=");
  if (at == std::string::npos) return 0;
  return std::stoi(info.substr(at + command.size() + 15));
}

class SessionReadAheadTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mount();
  }

  // The chain of the dashboard, with a handler that never blocks (the language files' name),
  // one that may (the API list's), both answering who called, and one with a check of its
  // own (the API detail's: see ARoutesCheckDecidesWhereItsRequestsAreAnswered).
  void Mount() {
    auto registry = std::make_shared<web::Registry>();
    RegisterAccessControl(*registry);
    auto who = [](web::APIContext& ctx) {
      ctx.HandleExtendedOK("OK", ctx.Session->UserData.EmailAddress);
    };
    registry->AddHandler<web::APIContext>("LanguageLoader", who);
    registry->AddHandler<web::APIContext>("AddAPI", who);
    registry->MarkNeverBlocks("LanguageLoader");
    registry->AddHandler<web::APIContext>("GetAPIList", [this, who](web::APIContext& ctx) {
      on_api_list_();
      who(ctx);
    });
    registry->SetIoThreadCheck(
        "GetAPIDetail",
        [this](const http::Request& request,
               const web::UserSession& session) -> std::shared_ptr<const http::Prepared> {
          const std::string seen =
              session.UserData.EmailAddress + " " + std::string(request.Param("apiId"));
          std::lock_guard lock(mu_);
          checked_.push_back(seen);
          if (request.Param("apiId") == "turned-down") return nullptr;
          return std::make_shared<const Seen>(seen);
        });
    registry->AddHandler<web::APIContext>("GetAPIDetail", [this](web::APIContext& ctx) {
      const auto* held = dynamic_cast<const Seen*>(HeldForAnswer(ctx.Request()));
      {
        std::lock_guard lock(mu_);
        detail_threads_[std::string(ctx.Param("apiId"))] = std::this_thread::get_id();
      }
      ctx.HandleExtendedOK("OK", held != nullptr ? held->seen : "nothing held");
    });
    web::RouteEnvironment env;
    env.registry = registry;
    env.tables = route_tables::DashboardRouteTables();
    web::SetRouteEnvironment(env);
    web::GenerateRoutes();
  }

  std::function<void()> on_api_list_ = [] {};

  // What the API detail's check held: who it saw asking for what.
  struct Seen final : http::Prepared {
    explicit Seen(std::string text) : seen(std::move(text)) {}
    std::string seen;
  };
  std::mutex mu_;
  std::vector<std::string> checked_;                       // what the check saw, in order
  std::map<std::string, std::thread::id> detail_threads_;  // by API id: where it was answered
};

TEST_F(SessionReadAheadTest, AnswersAreThoseOfTheSessionStepsOwnReadWithOneReadEach) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  auto idle = Member("idle@example.com", org, {{"apis", "read"}});
  idle.Active = false;
  ASSERT_TRUE(idle.Update());
  ASSERT_TRUE(UserSessions.UpdateAPISession(idle));
  const std::string dashboard = DashboardToken(reader);

  struct Case {
    std::string method, target, token, extra;
    int reads;  // session reads the request makes
  };
  const std::vector<Case> cases = {
      {"GET", "/api/language", reader.AccessKey, "", 1},
      {"GET", "/api/apis/", reader.AccessKey, "", 1},
      {"GET", "/api/language", "Bearer " + dashboard, "", 1},
      {"GET", "/api/apis/", "", "Cookie: authorisation=" + dashboard + "\r\n", 1},
      {"GET", "/api/language", "no-such-session", "", 1},
      {"GET", "/api/language", idle.AccessKey, "", 1},
      {"POST", "/api/apis/", reader.AccessKey, "", 1},  // refused by the permissions
      {"GET", "/api/language", "", "", 0},
      {"GET", "/api/language/", reader.AccessKey, "", 1},
      {"GET", "/api/no-such-route", reader.AccessKey, "", 0},
      {"GET", "/hello", reader.AccessKey, "", 0},
  };
  std::map<bool, std::vector<std::string>> answers;
  // A session read once is read by what it was from then on: an access-key session with GET
  // alone (it has no lifetime to start again), a dashboard session with GETEX alone; one not
  // read before with GET and EXPIRE ... XX.
  std::map<std::string, bool> read_under_access_key;
  for (bool read_ahead : {false, true}) {
    Listening server(read_ahead);
    for (const Case& c : cases) {
      Redis({"CONFIG", "RESETSTAT"});
      answers[read_ahead].push_back(
          Steady(Ask(server.port(), c.method, c.target, c.token, c.extra)));
      const std::string info = Redis({"INFO", "commandstats"});
      const std::string token = c.token.starts_with("Bearer ") ? c.token.substr(7)
                                : c.token.empty()              ? dashboard
                                                               : c.token;
      const auto known = read_under_access_key.find(token);
      const bool as_dashboard = known != read_under_access_key.end() && !known->second;
      const bool as_unknown = known == read_under_access_key.end();
      if (c.reads > 0 && token != "no-such-session") {
        read_under_access_key[token] = token == reader.AccessKey || token == idle.AccessKey;
      }
      SCOPED_TRACE(c.target + " " + c.token);
      EXPECT_EQ(Calls(info, "get"), as_dashboard ? 0 : c.reads);
      EXPECT_EQ(Calls(info, "getex"), as_dashboard ? c.reads : 0);
      EXPECT_EQ(Calls(info, "expire"), as_unknown ? c.reads : 0);
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[true][i], answers[false][i]) << cases[i].method << " " << cases[i].target;
  }
  EXPECT_EQ(StatusOf(answers[true][0]), 200);
  EXPECT_EQ(StatusOf(answers[true][4]), 401);
  EXPECT_EQ(StatusOf(answers[true][6]), 403);
  // The dashboard session's lifetime started again with the read.
  EXPECT_GT(std::stoi(Redis({"TTL", "orv-admin-api-" + dashboard})), 0);
  EXPECT_EQ(Redis({"TTL", "orv-admin-api-" + reader.AccessKey}), "-1");
}

// A token read as the kind of session it last held, and now holding the other kind, is set
// right before the answer, over the same connection, whether the route answers on the I/O
// thread or on a worker: a dashboard session read with GET alone has its lifetime started
// again; an access-key session read with GETEX loses the lifetime that gave it.
TEST_F(SessionReadAheadTest, ATokenThatNowHoldsTheOtherKindOfSessionIsSetRight) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  auto other = Member("other@example.com", org, {{"apis", "read"}});
  // One I/O thread, which makes every read here (on its own or ahead of a worker): the kind a
  // token is read as is what the reading thread saw under it last, and with two I/O threads
  // the kernel picks the one that accepts each new connection, so a thread could still hold
  // the kind from two reads back and read the new kind right at once (nothing to set right).
  Listening server(true, 4, 1);
  for (const std::string target : {"/api/language", "/api/apis/"}) {
    SCOPED_TRACE(target);
    // An access-key session, then another user's dashboard session under the token.
    ASSERT_TRUE(UserSessions.CreateAPISession(reader));
    ASSERT_EQ(StatusOf(Ask(server.port(), "GET", target, reader.AccessKey)), 200);
    ASSERT_TRUE(UserSessions.CreateSession(reader.AccessKey, other, 20));
    Redis({"CONFIG", "RESETSTAT"});
    std::string answer = Ask(server.port(), "GET", target, reader.AccessKey);
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(BodyOf(answer).find("other@example.com"), std::string::npos) << answer;
    std::string info = Redis({"INFO", "commandstats"});
    EXPECT_EQ(Calls(info, "get"), 1);
    EXPECT_EQ(Calls(info, "expire"), 1);
    EXPECT_GT(std::stoi(Redis({"TTL", "orv-admin-api-" + reader.AccessKey})), 60);

    // Read as that dashboard session once more, then the access-key session is back.
    ASSERT_EQ(StatusOf(Ask(server.port(), "GET", target, reader.AccessKey)), 200);
    ASSERT_TRUE(UserSessions.CreateAPISession(reader));
    Redis({"CONFIG", "RESETSTAT"});
    answer = Ask(server.port(), "GET", target, reader.AccessKey);
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(BodyOf(answer).find("reader@example.com"), std::string::npos) << answer;
    info = Redis({"INFO", "commandstats"});
    EXPECT_EQ(Calls(info, "getex"), 1);
    EXPECT_EQ(Calls(info, "persist"), 1);
    EXPECT_EQ(Redis({"TTL", "orv-admin-api-" + reader.AccessKey}), "-1");
  }
}

TEST_F(SessionReadAheadTest, ManyCallersAtOnceEachGetTheirOwnSession) {
  const std::string org = NewOrg();
  std::vector<users::User> users;
  for (int i = 0; i < 8; ++i) {
    users.push_back(Member("user" + std::to_string(i) + "@example.com", org, {{"apis", "read"}}));
  }
  Listening server(true);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      RawSocket socket(server.port());  // kept alive: one connection per caller
      for (int i = 0; i < 100; ++i) {
        const users::User& user = users[(t + i) % users.size()];
        const std::string target = i % 3 == 0 ? "/api/apis/" : "/api/language";
        const std::string answer = Ask(socket, "GET", target, user.AccessKey);
        if (StatusOf(answer) != 200 ||
            BodyOf(answer).find(user.EmailAddress) == std::string::npos) {
          ++wrong;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SessionReadAheadTest, ARouteThatNeverBlocksIsAnsweredWhileEveryWorkerIsBusy) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  on_api_list_ = [&] {
    ++waiting;
    released.wait();
  };
  Listening server(true, 1);
  // The one worker waits inside the API list's handler: that request was handed to it after
  // its session was read.
  RawSocket busy(server.port());
  busy.Send("GET /api/apis/ HTTP/1.1\r\nHost: t\r\nAuthorization: " + reader.AccessKey +
            "\r\n\r\n");
  while (waiting == 0) std::this_thread::sleep_for(1ms);
  const std::string answer = Ask(server.port(), "GET", "/api/language", reader.AccessKey);
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_NE(BodyOf(answer).find("reader@example.com"), std::string::npos);
  release.set_value();
  EXPECT_EQ(StatusOf(busy.ReadResponse(10s)), 200);
}

// The check is asked with the caller's session and the route's path parameters, and what it
// holds reaches the handler on the I/O thread. A request it turns down goes to the worker, and
// so does every request of a group member (the session step reads the group from the store),
// without asking the check.
TEST_F(SessionReadAheadTest, ARoutesCheckDecidesWhereItsRequestsAreAnswered) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  auto member = Member("member@example.com", org, {}, NewGroup(org, {{"apis", "read"}}));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> waiting = false;
  std::thread::id worker;
  on_api_list_ = [&] {
    worker = std::this_thread::get_id();
    waiting = true;
    released.wait();
  };
  Listening server(true, 1);
  RawSocket busy(server.port());
  busy.Send("GET /api/apis/ HTTP/1.1\r\nHost: t\r\nAuthorization: " + reader.AccessKey +
            "\r\n\r\n");
  while (!waiting) std::this_thread::sleep_for(1ms);

  const std::string held = Ask(server.port(), "GET", "/api/apis/a1", reader.AccessKey);
  EXPECT_EQ(StatusOf(held), 200);
  EXPECT_NE(BodyOf(held).find("\"Meta\":\"reader@example.com a1\""), std::string::npos) << held;

  RawSocket turned_down(server.port());
  RawSocket of_member(server.port());
  for (auto [socket, api, key] : {std::tuple{&turned_down, "turned-down", reader.AccessKey},
                                  std::tuple{&of_member, "a2", member.AccessKey}}) {
    socket->Send("GET /api/apis/" + std::string(api) +
                 " HTTP/1.1\r\nHost: t\r\nAuthorization: " + key + "\r\n\r\n");
  }
  release.set_value();
  EXPECT_EQ(StatusOf(busy.ReadResponse(10s)), 200);
  for (RawSocket* socket : {&turned_down, &of_member}) {
    const std::string answer = socket->ReadResponse(10s);
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(BodyOf(answer).find("\"Meta\":\"nothing held\""), std::string::npos) << answer;
  }
  std::lock_guard lock(mu_);
  EXPECT_NE(detail_threads_["a1"], worker);
  EXPECT_EQ(detail_threads_["turned-down"], worker);
  EXPECT_EQ(detail_threads_["a2"], worker);
  EXPECT_EQ(checked_,
            (std::vector<std::string>{"reader@example.com a1", "reader@example.com turned-down"}));
}

TEST_F(SessionReadAheadTest, AStoppedOrSilentStoreIsAnsweredAsTheSessionStepAnswersIt) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  ConfigureWithRedis([](config::Config& c) {
    c.AdminSecret = "chain-admin-secret";
    c.RedisTimeout = 1;
  });
  Listening ahead(true);
  Listening own(false);
  RawSocket kept(ahead.port());  // its next request meets the store gone
  ASSERT_EQ(StatusOf(Ask(kept, "GET", "/api/language", reader.AccessKey)), 200);

  Redis({"SAVE"});  // the sessions come back with the restarted server
  redis_->Kill();
  const std::string down = Steady(Ask(kept, "GET", "/api/language", reader.AccessKey));
  EXPECT_EQ(StatusOf(down), 503);
  EXPECT_EQ(HeaderOf(down, "Retry-After"), "1");
  EXPECT_EQ(down, Steady(Ask(own.port(), "GET", "/api/language", reader.AccessKey)));
  redis_->Start();
  EXPECT_EQ(StatusOf(Ask(kept, "GET", "/api/language", reader.AccessKey)), 200);

  // A store that takes longer than the limit to answer.
  redis_->Pause();
  const auto asked = std::chrono::steady_clock::now();
  const std::string late = Steady(Ask(kept, "GET", "/api/apis/", reader.AccessKey));
  const auto took = std::chrono::steady_clock::now() - asked;
  redis_->Resume();
  EXPECT_EQ(StatusOf(late), 503);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(StatusOf(Ask(kept, "GET", "/api/language", reader.AccessKey)), 200);
}

TEST_F(SessionReadAheadTest, StopWithReadsUnderWayEndsTheirConnections) {
  const std::string org = NewOrg();
  auto reader = Member("reader@example.com", org, {{"apis", "read"}});
  auto server = std::make_unique<Listening>(true);
  ASSERT_EQ(StatusOf(Ask(server->port(), "GET", "/api/language", reader.AccessKey)), 200);
  redis_->Pause();
  std::vector<std::unique_ptr<RawSocket>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawSocket>(server->port()));
    waiting.back()->Send(
        "GET /api/language HTTP/1.1\r\nHost: t\r\nAuthorization: " + reader.AccessKey + "\r\n\r\n");
  }
  std::this_thread::sleep_for(100ms);  // the reads are under way
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);  // no wait for the store
  redis_->Resume();
  for (auto& socket : waiting) {
    EXPECT_EQ(socket->ReadUntil([](const std::string&) { return false; }, 5s), "");
    EXPECT_TRUE(socket->closed());
  }
  server.reset();
}

}  // namespace
}  // namespace orv::dashboard::access
