// The event-loop connection against a real redis-server.
#include "platform/redis/pipelined_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/redis/client.hpp"
#include "platform/redis/resp.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::redis {
namespace {

using namespace std::chrono_literals;
using test_support::RedisServer;
using Clock = std::chrono::steady_clock;

ConnectParams ParamsOf(const std::string& address, std::chrono::milliseconds read_timeout = 2s) {
  ConnectParams params;
  params.address = address;
  params.dial_timeout = 2s;
  params.read_timeout = read_timeout;
  params.write_timeout = read_timeout;
  return params;
}

// One caller's commands and what came back for them.
struct Call : PipelinedConnection::Waiter {
  std::vector<Command> commands;
  std::vector<Reply> replies;
  std::optional<Status> status;
  Clock::time_point sent = Clock::now();
  Clock::time_point answered{};
  std::function<void()> then;

  explicit Call(std::vector<Command> c) : commands(std::move(c)), replies(commands.size()) {}
  void Replied(Status s) override {
    status = std::move(s);
    answered = Clock::now();
    if (then) then();
  }
};

std::shared_ptr<Call> Start(PipelinedConnection& redis, std::vector<Command> commands) {
  auto call = std::make_shared<Call>(std::move(commands));
  redis.Send(call->commands, call->replies, call);
  return call;
}

// Runs the loop until every call has its answer (or a minute has passed).
void RunUntilAnswered(boost::asio::io_context& io,
                      const std::vector<std::shared_ptr<Call>>& calls) {
  const auto give_up = Clock::now() + 60s;
  auto all = [&] {
    for (const auto& c : calls) {
      if (!c->status) return false;
    }
    return true;
  };
  io.restart();
  while (!all() && Clock::now() < give_up) io.run_one_for(100ms);
}

Status RunOne(boost::asio::io_context& io, PipelinedConnection& redis, std::vector<Command> c) {
  auto call = Start(redis, std::move(c));
  RunUntilAnswered(io, {call});
  EXPECT_TRUE(call->status.has_value());
  return call->status.value_or(Fail("no answer"));
}

class Pipelined : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new RedisServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->running()) server_->Start();
    server_->Command({"FLUSHALL"});
  }
  static RedisServer* server_;
  boost::asio::io_context io_{1};
};
RedisServer* Pipelined::server_ = nullptr;

TEST_F(Pipelined, RepliesReachTheirCallersInOrderAcrossManyTurnsAndSizes) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  std::vector<std::shared_ptr<Call>> calls;
  // Callers arrive in waves, one wave per turn of the loop, as requests read together do;
  // every 97th value is large enough to arrive over many reads.
  auto value_of = [](int i) {
    return std::string(i % 97 == 0 ? (1 << 20) + i : 10 + i % 50, static_cast<char>('a' + i % 26));
  };
  constexpr int kWaves = 40;
  constexpr int kPerWave = 50;
  for (int wave = 0; wave < kWaves; ++wave) {
    boost::asio::post(io_, [&, wave] {
      for (int j = 0; j < kPerWave; ++j) {
        const int i = wave * kPerWave + j;
        const std::string key = fmt::format("k{}", i);
        calls.push_back(Start(
            redis,
            {{"SET", key, value_of(i)}, {"GET", key}, {"INCR", "counter"}, {"GET", "never-set"}}));
      }
    });
  }
  while (calls.size() < kWaves * kPerWave) io_.run_one_for(100ms);
  RunUntilAnswered(io_, calls);
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kWaves * kPerWave));
  for (int i = 0; i < kWaves * kPerWave; ++i) {
    const Call& call = *calls[i];
    ASSERT_TRUE(call.status && *call.status) << i;
    EXPECT_EQ(call.replies[0], Reply::MakeStatus("OK")) << i;
    EXPECT_EQ(call.replies[1], Reply::MakeString(value_of(i))) << i;
    // The counter's replies show the order in which the server saw the callers.
    EXPECT_EQ(call.replies[2], Reply::MakeInteger(i + 1)) << i;
    EXPECT_TRUE(call.replies[3].IsNil()) << i;
  }
  EXPECT_EQ(redis.Waiting(), 0u);
}

// Commands handed over in RESP form go out between the others' in the order sent.
TEST_F(Pipelined, CommandsSentInTheirWireFormTakeTheirTurn) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  auto first = Start(redis, {{"SET", "k", "v"}});
  std::string encoded;
  AppendCommand(encoded, {"GET", "k"});
  AppendCommand(encoded, {"INCR", "n"});
  auto wired = std::make_shared<Call>(std::vector<Command>(2));
  redis.SendEncoded(encoded, wired->replies, wired);
  encoded = "overwritten";  // taken at once
  auto last = Start(redis, {{"INCR", "n"}});
  auto empty = std::make_shared<Call>(std::vector<Command>{});
  redis.SendEncoded("", empty->replies, empty);
  RunUntilAnswered(io_, {first, wired, last, empty});
  ASSERT_TRUE(wired->status && *wired->status);
  EXPECT_EQ(wired->replies[0], Reply::MakeString("v"));
  EXPECT_EQ(wired->replies[1], Reply::MakeInteger(1));
  EXPECT_EQ(last->replies[0], Reply::MakeInteger(2));
  ASSERT_TRUE(empty->status);
  EXPECT_TRUE(empty->status->error().Is(ErrorKind::kInvalidArgument));
}

// Under load the write waits while the loop keeps finding callers, so that they go out
// together; it waits a few turns at most, and a lone caller goes out at once.
TEST_F(Pipelined, CallersQueuedWhileTheWriteWaitsGoOutWithItUpToAFewTurns) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  ASSERT_TRUE(RunOne(io_, redis, {{"PING"}}));  // connected: the dial's write is not counted

  std::vector<std::shared_ptr<Call>> calls;
  std::size_t before = redis.Flushes();
  calls.push_back(Start(redis, {{"INCR", "n"}}));
  boost::asio::post(io_, [&] {
    calls.push_back(Start(redis, {{"INCR", "n"}}));
    boost::asio::post(io_, [&] { calls.push_back(Start(redis, {{"INCR", "n"}})); });
  });
  RunUntilAnswered(io_, calls);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(redis.Flushes() - before, 1u);

  // One more caller in each turn, for many turns: they do not wait for the last.
  calls.clear();
  before = redis.Flushes();
  constexpr int kTurns = 40;
  std::function<void()> next = [&] {
    calls.push_back(Start(redis, {{"INCR", "n"}}));
    if (calls.size() < kTurns) boost::asio::post(io_, next);
  };
  next();
  while (calls.size() < kTurns) io_.run_one_for(100ms);
  RunUntilAnswered(io_, calls);
  const std::size_t flushes = redis.Flushes() - before;
  EXPECT_GT(flushes, 1u);
  EXPECT_LT(flushes, static_cast<std::size_t>(kTurns));
  for (int i = 0; i < kTurns; ++i) {
    ASSERT_TRUE(calls[i]->status && *calls[i]->status) << i;
    EXPECT_EQ(calls[i]->replies[0], Reply::MakeInteger(3 + i + 1)) << i;
  }

  before = redis.Flushes();
  ASSERT_TRUE(RunOne(io_, redis, {{"PING"}}));
  EXPECT_EQ(redis.Flushes() - before, 1u);
}

TEST_F(Pipelined, ErrorRepliesStayRepliesAndTheConnectionGoesOn) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  auto call = Start(redis, {{"LPUSH", "list", "x"}, {"GET", "list"}, {"LLEN", "list"}});
  RunUntilAnswered(io_, {call});
  ASSERT_TRUE(call->status && *call->status);
  EXPECT_TRUE(call->replies[1].IsError());
  EXPECT_TRUE(call->replies[1].str.starts_with("WRONGTYPE")) << call->replies[1].str;
  EXPECT_EQ(call->replies[2], Reply::MakeInteger(1));
}

TEST_F(Pipelined, RefusedDialFailsAsTheBlockingClientFails) {
  const std::string nowhere = "127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  PipelinedConnection redis(io_, ParamsOf(nowhere));
  auto first = Start(redis, {{"PING"}});
  auto second = Start(redis, {{"PING"}});
  RunUntilAnswered(io_, {first, second});
  ASSERT_TRUE(first->status && !*first->status);
  ASSERT_TRUE(second->status && !*second->status);
  Options options;
  options.addrs = {nowhere};
  options.dial_timeout = 2s;
  auto blocking = NewClient(options)->Do({"PING"});
  ASSERT_FALSE(blocking);
  for (const auto& call : {first, second}) {
    EXPECT_EQ(call->status->error().kind, blocking.error().kind);
    EXPECT_EQ(call->status->error().message, blocking.error().message);
  }
}

TEST_F(Pipelined, AServerStoppedAndStartedAgainIsDialledAgain) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  ASSERT_TRUE(RunOne(io_, redis, {{"SET", "k", "before"}}));
  server_->Kill();
  // The closed connection is seen at once (the loop watches it), not by the next caller.
  io_.restart();
  io_.run_for(100ms);
  auto down = RunOne(io_, redis, {{"GET", "k"}});
  ASSERT_FALSE(down);
  EXPECT_TRUE(IsConnectionError(down.error())) << down.error().message;
  server_->Start();
  auto call = Start(redis, {{"SET", "k", "after"}, {"GET", "k"}});
  RunUntilAnswered(io_, {call});
  ASSERT_TRUE(call->status && *call->status) << call->status->error().message;
  EXPECT_EQ(call->replies[1], Reply::MakeString("after"));
}

TEST_F(Pipelined, ARestartBetweenCallsCostsNoCallItsAnswer) {
  PipelinedConnection redis(io_, ParamsOf(server_->address()));
  ASSERT_TRUE(RunOne(io_, redis, {{"PING"}}));
  server_->Stop();
  server_->Start();
  io_.restart();
  io_.run_for(100ms);
  auto again = RunOne(io_, redis, {{"PING"}});
  EXPECT_TRUE(again) << again.error().message;
}

TEST_F(Pipelined, AReplySlowerThanTheLimitEndsEveryWaitingCallerAndTheNextIsServed) {
  PipelinedConnection redis(io_, ParamsOf(server_->address(), 300ms));
  ASSERT_TRUE(RunOne(io_, redis, {{"SET", "k", "v"}}));
  server_->Pause();
  auto late = Start(redis, {{"GET", "k"}});
  auto later = Start(redis, {{"INCR", "n"}});
  RunUntilAnswered(io_, {late, later});
  server_->Resume();
  ASSERT_TRUE(late->status && !*late->status);
  EXPECT_EQ(late->status->error().kind, ErrorKind::kTimeout);
  EXPECT_EQ(late->status->error().message,
            "redis " + server_->address() + ": no reply within 300 ms");
  EXPECT_GE(late->answered - late->sent, 300ms);
  EXPECT_LT(late->answered - late->sent, 2s);
  ASSERT_TRUE(later->status && !*later->status);
  // The late replies of the old connection answer nobody: a new one serves the next caller.
  auto next = Start(redis, {{"GET", "k"}});
  RunUntilAnswered(io_, {next});
  ASSERT_TRUE(next->status && *next->status) << next->status->error().message;
  EXPECT_EQ(next->replies[0], Reply::MakeString("v"));
}

TEST(PipelinedLimit, ABatchBehindAServerStillAnsweringWaitsFromItsLastReply) {
  // Two batches that each make the server sleep for 300 ms, the second written while the
  // server sleeps on the first: its reply comes about 600 ms after its write, past the 500 ms
  // limit, yet the server never falls silent for that long.
  test_support::RedisOptions options;
  options.args = {"--enable-debug-command", "yes"};
  RedisServer server(options);
  boost::asio::io_context io{1};
  PipelinedConnection redis(io, ParamsOf(server.address(), 500ms));
  ASSERT_TRUE(RunOne(io, redis, {{"PING"}}));  // connected before the clock matters
  auto first = Start(redis, {{"DEBUG", "SLEEP", "0.3"}});
  io.restart();
  io.run_for(20ms);
  auto second = Start(redis, {{"DEBUG", "SLEEP", "0.3"}});
  RunUntilAnswered(io, {first, second});
  for (const auto& call : {first, second}) {
    ASSERT_TRUE(call->status && *call->status) << call->status->error().message;
    EXPECT_EQ(call->replies[0], Reply::MakeStatus("OK"));
  }
  EXPECT_GT(second->answered - second->sent, 500ms);
}

TEST_F(Pipelined, CloseAnswersTheWaitingAndDestructionLetsThemGoUncalled) {
  auto redis = std::make_unique<PipelinedConnection>(io_, ParamsOf(server_->address()));
  ASSERT_TRUE(RunOne(io_, *redis, {{"PING"}}));
  server_->Pause();
  auto first = Start(*redis, {{"PING"}});
  auto second = Start(*redis, {{"PING"}});
  io_.restart();
  io_.run_for(50ms);
  EXPECT_EQ(redis->Waiting(), 2u);
  redis->Close();
  ASSERT_TRUE(first->status && second->status);
  EXPECT_EQ(first->status->error().kind, ErrorKind::kClosed);
  EXPECT_EQ(second->status->error().kind, ErrorKind::kClosed);

  auto stranded = Start(*redis, {{"PING"}});
  io_.restart();
  io_.run_for(50ms);
  EXPECT_EQ(stranded.use_count(), 2);  // held by the connection while it waits
  redis.reset();
  EXPECT_EQ(stranded.use_count(), 1);
  io_.restart();
  io_.run_for(50ms);  // what was under way ends without calling anyone
  server_->Resume();
  EXPECT_FALSE(stranded->status.has_value());
}

TEST(PipelinedSetup, AuthAndDatabaseAreSetBeforeTheFirstCommands) {
  RedisServer secured({.password = "pw"});
  boost::asio::io_context io{1};
  secured.Command({"SET", "in-db-3", "three"}, 3);
  struct Case {
    std::string password;
    int db;
    bool ok;
  };
  for (const Case& c : {Case{"pw", 3, true}, Case{"wrong", 0, false}, Case{"pw", 99, false}}) {
    ConnectParams params = ParamsOf(secured.address());
    params.password = c.password;
    params.db = c.db;
    PipelinedConnection redis(io, params);
    auto call = Start(redis, {{"GET", "in-db-3"}});
    RunUntilAnswered(io, {call});
    ASSERT_TRUE(call->status);
    if (c.ok) {
      ASSERT_TRUE(*call->status) << call->status->error().message;
      EXPECT_EQ(call->replies[0], Reply::MakeString("three"));
      continue;
    }
    ASSERT_FALSE(*call->status) << c.password << " " << c.db;
    EXPECT_EQ(call->status->error().kind, ErrorKind::kUnavailable);
    // The blocking connection reports the same refusal.
    auto blocking = Connection::Open(params);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(call->status->error().message, blocking.error().message);
  }
}

}  // namespace
}  // namespace orv::platform::redis
