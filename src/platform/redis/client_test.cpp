// The single-node client against a real redis-server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/redis/client.hpp"
#include "platform/redis/connection.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::platform::redis {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::RedisServer;

// Options that reach `server` with its own password. The 2 s limits end a call that gets no
// answer, and tests copy the result and change just the fields they are about.
Options For(const RedisServer& server) {
  Options options;
  options.addrs = {server.address()};
  options.password = server.options().password;
  options.dial_timeout = 2s;
  options.read_timeout = 2s;
  return options;
}

// One server process serves every test of the suite. SetUp empties all its databases and makes a
// new client, so neither keys nor pooled connections carry over from one test to the next.
class SingleNode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new RedisServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->Command({"FLUSHALL"});
    client_ = NewClient(For(*server_));
  }

  static RedisServer* server_;
  std::shared_ptr<Client> client_;
};
RedisServer* SingleNode::server_ = nullptr;

TEST_F(SingleNode, StoresAndReadsBinaryValues) {
  // CR LF is the protocol's own line ending and NUL would end a C string, so the value survives
  // only if its length prefix decides where it stops. The s suffix keeps the literal's 6 bytes;
  // without it the string would end at the NUL, after 4.
  const std::string value = "a\r\nb\0c"s + std::string(1 << 20, 'x');
  ASSERT_TRUE(client_->Do({"SET", "k", value}));
  auto got = client_->Do({"GET", "k"});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->str, value);

  auto missing = client_->Do({"GET", "nothing"});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->IsNil());
  // INCRBY counts a missing key as 0, so 0 - 5 gives -5: an integer reply with a sign.
  EXPECT_EQ(client_->Do({"INCRBY", "n", "-5"})->integer, -5);
}

TEST_F(SingleNode, ErrorRepliesAreErrorsOfTheServerKind) {
  // Makes the key a list, so that the GET below draws the server's WRONGTYPE reply.
  ASSERT_TRUE(client_->Do({"LPUSH", "list", "x"}));
  auto wrong = client_->Do({"GET", "list"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrorKind::kRemote));
  EXPECT_TRUE(wrong.error().message.starts_with("WRONGTYPE")) << wrong.error().message;
  // The connection stays usable after an error reply.
  EXPECT_EQ(client_->Do({"LLEN", "list"})->integer, 1);
}

TEST_F(SingleNode, PipelineKeepsOrderAndInlineErrors) {
  std::vector<Command> commands;
  for (int i = 0; i < 1000; ++i) commands.push_back({"RPUSH", "l", std::to_string(i)});
  commands.push_back({"INCR", "l"});  // wrong type: an error reply in its place
  commands.push_back({"LINDEX", "l", "999"});
  auto replies = client_->Pipeline(commands);
  ASSERT_TRUE(replies) << replies.error().message;
  ASSERT_EQ(replies->size(), commands.size());
  // RPUSH answers with the list's new length, so reply i has to be i + 1; a reply lost or out of
  // place would shift the numbers.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ((*replies)[i].integer, i + 1);
  EXPECT_TRUE((*replies)[1000].IsError());
  // The reply behind the error still belongs to its own command: index 999 holds the last value
  // pushed, "999".
  EXPECT_EQ((*replies)[1001].str, "999");
}

// Replies kept between pipelines are overwritten whatever type each held before: every type
// in every slot, a big bulk split over many reads among them, each round as Pipeline reads it.
TEST_F(SingleNode, PipelineIntoOverwritesKeptReplies) {
  const std::string big = "a\r\nb\0c"s + std::string(1 << 20, 'x');
  ASSERT_TRUE(client_->Pipeline({{"SET", "text", "hello"},
                                 {"SET", "big", big},
                                 {"RPUSH", "list", "a", "b"},
                                 {"SET", "n", "7"}}));
  // Between them these answer with a short string, nil, an integer, an error, a bulk of over 1 MB,
  // an array and a simple string.
  std::vector<Command> commands = {
      {"GET", "text"},  {"GET", "missing"}, {"INCR", "n"},
      {"INCR", "text"}, {"GET", "big"},     {"LRANGE", "list", "0", "-1"},
      {"PING"},
  };
  std::vector<Reply> kept(commands.size());
  for (std::size_t round = 0; round < commands.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Both pipelines of a round increment n. Set back to 7 before each of them, it gives 8 both
    // times; without the second reset the expected reply would be 9 against a kept 8.
    ASSERT_TRUE(client_->Do({"SET", "n", "7"}));
    auto done = client_->PipelineInto(commands, kept);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(client_->Do({"SET", "n", "7"}));
    auto expected = client_->Pipeline(commands);
    ASSERT_TRUE(expected) << expected.error().message;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(kept[i], (*expected)[i])
          << commands[i][0] << ": " << kept[i].Describe().substr(0, 80);
      if (commands[i] == Command{"GET", "big"}) { EXPECT_EQ(kept[i].str, big); }
      if (commands[i] == Command{"GET", "missing"}) { EXPECT_TRUE(kept[i].IsNil()); }
      if (commands[i] == Command{"INCR", "n"}) { EXPECT_EQ(kept[i].integer, 8); }
      if (commands[i] == Command{"INCR", "text"}) { EXPECT_TRUE(kept[i].IsError()); }
    }
    // The commands move one slot to the left while `kept` stays as it is. Slot 0 holds "hello"
    // after round 0 and is overwritten by a nil in round 1, then by an integer in round 2. Seven
    // rounds take each command through each slot and bring the list back to its first order.
    std::rotate(commands.begin(), commands.begin() + 1, commands.end());
  }
  // Room for one reply against seven commands: the counts have to match, and a mismatch is the
  // caller's error, not the transport's.
  std::vector<Reply> short_room(1);
  auto wrong = client_->PipelineInto(commands, short_room);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrorKind::kInvalidArgument));
}

TEST_F(SingleNode, TransactionAppliesAllOrNothing) {
  auto done = client_->Transaction({{"INCR", "counter"}, {"EXPIRE", "counter", "60"}});
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_EQ(done->size(), 2u);
  EXPECT_EQ((*done)[0].integer, 1);
  EXPECT_EQ((*done)[1].integer, 1);
  // PTTL answers in milliseconds, so the 60 s set above read as at most 60,000. The lower bound
  // leaves a slow run 10 s between the two calls.
  auto lifetime = std::stoll(server_->Command({"PTTL", "counter"}));
  EXPECT_LE(lifetime, 60'000);
  EXPECT_GT(lifetime, 50'000);

  // A command the server refuses while queueing discards the whole transaction.
  auto refused = client_->Transaction({{"INCR", "counter"}, {"EXPIRE", "counter"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kRemote));
  // EXECABORT alone says only that earlier errors discarded the transaction. The message has to
  // carry the cause as well, which the server gave in its answer to the EXPIRE without seconds.
  EXPECT_NE(refused.error().message.find("EXECABORT"), std::string::npos);
  EXPECT_NE(refused.error().message.find("wrong number of arguments"), std::string::npos);
  // Still the 1 of the first transaction: the INCR was queued without complaint, yet it did not
  // run.
  EXPECT_EQ(server_->Command({"GET", "counter"}), "1");
}

TEST_F(SingleNode, SelectsTheConfiguredDatabase) {
  Options options = For(*server_);
  options.db = 3;
  auto client = NewClient(options);
  ASSERT_TRUE(client->Do({"SET", "in3", "yes"}));
  // Read through the server's helper instead of the client under test. The key has to be found in
  // database 3 and be missing where the helper looks when no database is named.
  EXPECT_EQ(server_->Command({"GET", "in3"}, 3), "yes");
  EXPECT_EQ(server_->Command({"EXISTS", "in3"}), "0");
}

TEST_F(SingleNode, ManyThreadsShareOneClient) {
  Options options = For(*server_);
  options.pool_size = 3;  // fewer connections than threads: callers wait their turn
  auto client = NewClient(options);
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  // 12 threads times 200 increments make the 2400 read at the end. A command lost or sent twice
  // would change that number even if no call reported a failure.
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!client->Do({"INCR", "shared"})) ++failures;
      }
    });
  }
  // Destroying a jthread joins it, so both numbers below are read after the last call has
  // returned.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server_->Command({"GET", "shared"}), "2400");
}

TEST_F(SingleNode, WaitingForABusyPoolEndsAtItsLimit) {
  Options options = For(*server_);
  options.pool_size = 1;
  options.pool_timeout = 100ms;
  auto client = NewClient(options);
  // BLPOP waits on a list that nobody fills. PING asks for the connection at about 150 ms and
  // gives up at about 250 ms, well before BLPOP lets go at 500 ms. The kind kExhausted tells a
  // busy pool from a server that does not answer, which is kTimeout. The thread is declared after
  // the client, so it is joined before the client goes away.
  std::jthread holder([&] { client->Do({"BLPOP", "never", "0.5"}); });
  std::this_thread::sleep_for(150ms);  // BLPOP holds the only connection for half a second
  auto waited = client->Do({"PING"});
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrorKind::kExhausted)) << waited.error().message;
}

TEST_F(SingleNode, SubscriptionDeliversInOrderAndClosesFromAnotherThread) {
  auto sub = client_->Subscribe({"news"});
  ASSERT_TRUE(sub) << sub.error().message;
  // The confirmation is awaited before anything is published: Redis keeps no messages for later
  // subscribers, so one published before the subscription took hold would be lost.
  auto confirmed = (*sub)->Receive();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->kind, Message::Kind::Subscribe);
  EXPECT_EQ(confirmed->channel, "news");
  EXPECT_EQ(confirmed->count, 1);

  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(client_->Do({"PUBLISH", "news", text}));
  for (const char* text : {"one", "two", "three"}) {
    auto message = (*sub)->Receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, Message::Kind::Message);
    EXPECT_EQ(message->channel, "news");
    EXPECT_EQ(message->payload, text);
  }

  // The pause gives Receive() below time to block first, so that Close() has to wake it. Declared
  // after `sub`, the thread is joined before the subscription is destroyed.
  std::jthread closer([&] {
    std::this_thread::sleep_for(100ms);
    (*sub)->Close();
  });
  auto after_close = (*sub)->Receive();  // blocks until the other thread closes it
  ASSERT_FALSE(after_close);
  EXPECT_TRUE(after_close.error().Is(ErrorKind::kClosed));
}

TEST(SingleNodeAuth, PasswordIsSentAndAWrongOneIsAClearError) {
  RedisServer server({.password = "s3cret-pw"});
  auto good = NewClient(For(server));
  auto set = good->Do({"SET", "k", "v"});
  ASSERT_TRUE(set) << set.error().message;

  // The server does answer a wrong password, but the connection never becomes usable, so the kind
  // is kUnavailable and not the kRemote of a refused command.
  Options wrong = For(server);
  wrong.password = "not-the-password";
  auto refused = NewClient(wrong)->Do({"GET", "k"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUnavailable));
  EXPECT_NE(refused.error().message.find("AUTH failed"), std::string::npos)
      << refused.error().message;
  // Error messages get logged and shown, so the rejected password must not stand in one.
  EXPECT_EQ(refused.error().message.find("not-the-password"), std::string::npos);

  Options none = For(server);
  // With no password configured, the server's own NOAUTH reply has to reach the caller, which
  // tells a missing password from a wrong one.
  none.password.clear();
  auto anonymous = NewClient(none)->Do({"GET", "k"});
  ASSERT_FALSE(anonymous);
  EXPECT_NE(anonymous.error().message.find("NOAUTH"), std::string::npos)
      << anonymous.error().message;
}

TEST(SingleNodeTls, VerifiesTheServerAgainstTheGivenRoots) {
  RedisServer server({.tls = true});
  test_support::TempDir other_dir;
  const auto other_ca = test_support::MakeTestCertificates(other_dir.path()).ca_cert;

  // `error` is a piece of text looked for in the message; it is read only where `works` is false.
  struct Case {
    std::string name;
    std::string address;
    std::string ca_file;
    bool skip_verify;
    bool works;
    std::string error;
  };
  const std::string port = std::to_string(server.port());
  // The first two rows reach the same port by address and by name, so the certificate has to hold
  // for both. The unrelated CA is refused with verification on and accepted with it off, which
  // pins the refusal on the check and not on the rest of the handshake. The missing CA file shows
  // up as the error of the first call, since making a client cannot fail.
  const std::vector<Case> cases = {
      {"trusted CA, IP address", server.address(), server.tls().ca_cert, false, true, ""},
      {"trusted CA, host name", "localhost:" + port, server.tls().ca_cert, false, true, ""},
      {"unrelated CA", server.address(), other_ca, false, false, "certificate not accepted"},
      {"unrelated CA, verification off", server.address(), other_ca, true, true, ""},
      {"missing CA file", server.address(), other_dir.path() + "/none.pem", false, false,
       "loading CA file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = For(server);
    options.addrs = {c.address};
    options.tls = {.enabled = true, .insecure_skip_verify = c.skip_verify, .ca_file = c.ca_file};
    auto client = NewClient(options);
    auto reply = client->Do({"SET", "over-tls", c.name});
    if (c.works) {
      ASSERT_TRUE(reply) << reply.error().message;
      // The value is the row's own name, so one left behind by an earlier row cannot pass for this
      // row's write.
      EXPECT_EQ(client->Do({"GET", "over-tls"})->str, c.name);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().Is(ErrorKind::kUnavailable));
      EXPECT_NE(reply.error().message.find(c.error), std::string::npos) << reply.error().message;
    }
  }

  // Plain TCP against the TLS port fails cleanly instead of hanging.
  Options plain = For(server);
  // Should the server stay silent on bytes that are no TLS handshake, this limit ends the call
  // after half a second.
  plain.read_timeout = 500ms;
  EXPECT_FALSE(NewClient(plain)->Do({"PING"}));
}

TEST(SingleNodeFaults, DeadServerFailsWithinTheLimitAndTheNextCallReconnects) {
  RedisServer server;
  Options options = For(server);
  options.read_timeout = 300ms;
  auto client = NewClient(options);
  // Leaves a connected, idle connection in the pool. The GET to the paused server then goes out on
  // it, so it is the read limit that ends the wait and not the dial limit.
  ASSERT_TRUE(client->Do({"SET", "k", "before"}));

  // A server that accepts but never answers.
  server.Pause();
  const auto start = std::chrono::steady_clock::now();
  auto stuck = client->Do({"GET", "k"});
  const auto waited = std::chrono::steady_clock::now() - start;
  // Resumed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the server paused.
  server.Resume();
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().Is(ErrorKind::kTimeout)) << stuck.error().message;
  EXPECT_NE(stuck.error().message.find("300 ms"), std::string::npos) << stuck.error().message;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(client->Do({"GET", "k"})->str, "before");

  // A server that went away: clear errors, then the restarted server is used again.
  server.Kill();
  auto gone = client->Do({"GET", "k"});
  ASSERT_FALSE(gone);
  // The first call after the kill may notice the loss on its pooled connection or on the attempt
  // to dial again, so either kind will do. The second call has only the dial left, which is
  // refused, and its message has to name the address.
  EXPECT_TRUE(gone.error().Is(ErrorKind::kUnavailable) ||
              gone.error().Is(ErrorKind::kConnectionLost))
      << gone.error().message;
  auto refused = client->Do({"GET", "k"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kUnavailable));
  EXPECT_NE(refused.error().message.find(server.address()), std::string::npos);
  server.Start();
  auto back = client->Do({"SET", "k", "after"});
  EXPECT_TRUE(back) << back.error().message;
}

// Every way of calling, on idle connections the server closed by stopping (gracefully or
// killed) and starting again between two calls: the call is answered by the new server, as
// many times in a row as there were idle connections left.
TEST(SingleNodeFaults, AServerRestartedBetweenCallsCostsNoCallItsAnswer) {
  using Call = std::function<Result<std::string>(Client&)>;
  // Every entry increments n once and returns the resulting count as text, so one loop can check
  // them all. Getting "2" from the second call proves two things: the call was answered, and no
  // INCR was lost or run twice on the way. The pipelines read the count from the GET behind their
  // INCR, the transaction from EXEC's first reply.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"Do",
       [](Client& c) -> Result<std::string> {
         auto r = c.Do({"INCR", "n"});
         if (!r) return std::unexpected(r.error());
         return std::to_string(r->integer);
       }},
      {"Pipeline",
       [](Client& c) -> Result<std::string> {
         auto r = c.Pipeline(std::vector<Command>{{"INCR", "n"}, {"GET", "n"}});
         if (!r) return std::unexpected(r.error());
         return (*r)[1].str;
       }},
      {"PipelineInto",
       [](Client& c) -> Result<std::string> {
         std::vector<Reply> replies(2);
         auto r = c.PipelineInto(std::vector<Command>{{"INCR", "n"}, {"GET", "n"}}, replies);
         if (!r) return std::unexpected(r.error());
         return replies[1].str;
       }},
      {"Transaction",
       [](Client& c) -> Result<std::string> {
         auto r = c.Transaction(std::vector<Command>{{"INCR", "n"}});
         if (!r) return std::unexpected(r.error());
         return std::to_string((*r)[0].integer);
       }},
  };
  RedisServer server;
  for (const auto& [name, call] : calls) {
    for (bool graceful : {true, false}) {
      SCOPED_TRACE(std::string(name) + (graceful ? " after a stop" : " after a kill"));
      auto client = NewClient(For(server));
      // Three connections left idle in the pool: each holds a blocking pop for a while.
      {
        // Three blocking pops at the same time cannot share a connection, so the pool has to open
        // three. The end of this block joins the threads, and by then all three connections are
        // idle again.
        std::vector<std::jthread> holders;
        for (int i = 0; i < 3; ++i) {
          holders.emplace_back([&] { (void)client->Do({"BLPOP", "nothing", "0.2"}); });
        }
      }
      graceful ? server.Stop() : server.Kill();
      server.Start();
      // One call more than there are idle connections: even if each of the first three comes upon
      // a dead one, the fourth is past them all.
      for (int i = 1; i <= 4; ++i) {
        auto answer = call(*client);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, std::to_string(i));
      }
      // The next round counts from 1 again, whether or not the data outlives a restart.
      server.Command({"DEL", "n"});
    }
  }
}

// A peer that answers a connection's first command and, on its second, reads it and closes
// the connection without an answer: the server may have run that command, so it is never
// sent again.
TEST(SingleNodeFaults, ACommandTheServerReceivedIsNeverSentAgain) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The bind above left the port at 0, so the kernel chose one; it is read back here for the
  // client's address.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 16);
  std::atomic<int> accepted{0};
  std::atomic<int> unanswered{0};
  // Serves one connection at a time, two reads each. A command sent again on a new connection
  // would be accepted in the next turn of the loop and raise `accepted` to 2.
  std::jthread peer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) return;
      ++accepted;
      char buf[256];
      if (::read(conn, buf, sizeof buf) > 0) (void)::write(conn, "+PONG\r\n", 7);
      // More than 0 bytes means that a second command arrived; 0 would mean that the client had
      // closed the connection.
      if (::read(conn, buf, sizeof buf) > 0) ++unanswered;
      ::close(conn);
    }
  });
  Options options;
  options.addrs = {"127.0.0.1:" + std::to_string(ntohs(addr.sin_port))};
  options.read_timeout = 2s;
  auto client = NewClient(options);
  // Uses up the connection's one answer, so the INCR that follows travels on a pooled connection
  // that is still open.
  auto pong = client->Do({"PING"});
  ASSERT_TRUE(pong) << pong.error().message;
  auto lost = client->Do({"INCR", "n"});
  ASSERT_FALSE(lost);
  // In the restart test the idle connections were already closed when the command went out. Here
  // it was received, and the client cannot know whether it ran, so it reports the loss instead of
  // trying again.
  EXPECT_TRUE(lost.error().Is(ErrorKind::kConnectionLost)) << lost.error().message;
  // The peer may be blocked in accept(), where it does not see the stop request. Shutting the
  // listener down makes accept() fail, which ends the thread, and the counts are final once it has
  // been joined.
  peer.request_stop();
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  peer.join();
  // One connection means the client did not dial again, and one unanswered command means the INCR
  // arrived just once.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(unanswered.load(), 1);
}

// A TCP peer that answers every connection with `answer` and then keeps it open. With a
// `gap`, the answer goes out a byte at a time, `gap` apart.
class FakePeer {
 public:
  // The socket already listens when the constructor returns, so a client can dial address() at
  // once. The kernel picks the port, and the thread starts last, when everything it uses is set.
  explicit FakePeer(std::string answer, std::chrono::milliseconds gap = 0ms)
      : answer_(std::move(answer)), gap_(gap) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[256];
        (void)::read(conn, buf, sizeof buf);  // the request
        // Kept open until the destructor, since closing it here would give the client an end of
        // stream in place of a peer that goes quiet.
        open_.push_back(conn);
        if (gap_ == 0ms) {
          (void)::write(conn, answer_.data(), answer_.size());
          continue;
        }
        // Runs on the accepting thread, so a further connection waits until the whole answer is
        // out. The stop request is looked at before each byte, which lets the destructor go on
        // after about one gap.
        for (char c : answer_) {
          if (stop.stop_requested() || ::write(conn, &c, 1) != 1) break;
          std::this_thread::sleep_for(gap_);
        }
      }
    });
  }
  ~FakePeer() {
    // The stop request ends an answer that is still trickling out, and the shutdown wakes a
    // blocked accept(). The accepted connections are closed only after the join, because until
    // then the thread may still write to them or add another.
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : open_) ::close(c);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  std::chrono::milliseconds gap_;
  int fd_ = -1;
  int port_ = 0;
  // Belongs to the thread until it has been joined and to the destructor afterwards, so it needs
  // no lock.
  std::vector<int> open_;
  std::jthread thread_;
};

TEST(SingleNodeFaults, AReplyThatKeepsTricklingInEndsAtTheReadLimit) {
  // Every byte comes well within the limit, the whole reply long after it.
  FakePeer peer("$40\r\n" + std::string(40, 'x') + "\r\n", 50ms);
  Options options;
  options.addrs = {peer.address()};
  // The reply has 47 bytes, which take about 2.35 s at 50 ms each. A limit started anew by every
  // read would never pass, while one for the whole reply ends the call after about six bytes. The
  // upper bound of 1500 ms lies between the two.
  options.read_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto reply = NewClient(options)->Do({"GET", "k"});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrorKind::kTimeout)) << reply.error().message;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1500ms);
}

TEST(SingleNodeFaults, RepliesArrivingAByteAtATimeFillKeptReplies) {
  // 15 bytes, 2 ms apart: the reader has to pick up where it stopped at any point, even between a
  // CR and its LF or inside a length.
  FakePeer peer("$5\r\nhello\r\n:1\r\n", 2ms);
  Options options;
  options.addrs = {peer.address()};
  options.read_timeout = 2s;
  const std::vector<Command> commands = {{"GET", "k"}, {"EXPIRE", "k", "60", "XX"}};
  // Slot 0 has to turn from an array into a string and slot 1 from a long string into an integer.
  // Whole replies are compared below, not just the field that the new type uses.
  std::vector<Reply> kept = {Reply::MakeArray({Reply::MakeString("old")}),
                             Reply::MakeString(std::string(100, 'o'))};
  auto done = NewClient(options)->PipelineInto(commands, kept);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(kept[0], Reply::MakeString("hello"));
  EXPECT_EQ(kept[1], Reply::MakeInteger(1));
}

TEST(SingleNodeFaults, APeerThatIsNotRedisGivesAProtocolError) {
  FakePeer peer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  RedisServer server;
  Options options;
  options.addrs = {peer.address()};
  options.read_timeout = 2s;
  auto client = NewClient(options);
  // The peer answers once per connection. Meeting the 'H' a second time therefore means that the
  // client dropped the first connection and dialled again; on a kept one it would read on behind
  // the 'H' or wait in vain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = client->Do({"GET", "k"});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().Is(ErrorKind::kProtocol)) << reply.error().message;
    EXPECT_NE(reply.error().message.find("unexpected byte 'H'"), std::string::npos);
  }
  // Other clients are untouched.
  EXPECT_TRUE(NewClient(For(server))->Do({"PING"}));
}

TEST(SingleNodeFaults, NothingListeningIsARefusedDial) {
  Options options;
  // Nobody listens on a port just found free, so the kernel turns the dial down at once and no
  // time limit comes into play.
  options.addrs = {"127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort())};
  auto reply = NewClient(options)->Do({"PING"});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrorKind::kUnavailable));
  EXPECT_NE(reply.error().message.find("refused"), std::string::npos) << reply.error().message;
}

// A process out of descriptors (a node under a flood of connections) fails the connection it
// could not open; the caller gets the error and the process goes on.
TEST(SingleNodeFaults, AProcessOutOfDescriptorsFailsTheConnectionNotTheProcess) {
  ConnectParams params;
  params.address = "127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // dup() returns the lowest free descriptor number, which is all that is wanted from it; the copy
  // is closed right away.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // No descriptor below the lowest free one is free: none can be made.
  rlimit none = before;
  // The limit is one above the highest number allowed. If 7 is the lowest free number, a limit of
  // 7 leaves 0 to 6, which are all in use. The hard limit stays, so the old value can be put back
  // without a privilege.
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  // Declared outside the try block so that the result can be checked after the limit is back; the
  // checks themselves may need descriptors to report a failure.
  Result<std::unique_ptr<Connection>> opened = Fail("not tried");
  try {
    opened = Connection::Open(params);
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &before);
    // FAIL() leaves the test at once, which is why the limit is restored before it here too.
    FAIL() << "opening a connection threw";
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrorKind::kUnavailable)) << opened.error().message;
}

TEST(SingleNodeFaults, ASocketConnectedToItselfIsRecognised) {
  // Binding first and then connecting to the same address is the simultaneous open that a
  // redial into the ephemeral range can stumble into.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Fills in the port that the kernel chose, so that `addr` names this very socket and can serve
  // as the target of its own connect().
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Succeeds although nothing listens: the socket's opening packet comes back to the socket
  // itself, and TCP takes that for both sides opening at the same time.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(IsSelfConnected(fd));
  ::close(fd);

  // The counterpart is an ordinary connection over loopback. Both ends have the same IP address
  // here too and differ only in the port, so comparing addresses alone would wrongly call it
  // self-connected.
  RedisServer server;
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_FALSE(IsSelfConnected(other));
  ::close(other);
}

}  // namespace
}  // namespace orv::platform::redis
