// A connection's request head is due within its own bound, and the connections a server holds
// stay below its cap: at the cap, those waiting longest for a head make room for new ones.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server/connection_tally.hpp"
#include "platform/http/server/server.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

using testing::BodyOf;
using testing::RawSocket;
using testing::Running;
using namespace std::chrono_literals;

std::string AskOnce(int port) {
  RawSocket s(port);
  s.Send("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  return s.ReadUntil([](const std::string&) { return false; });
}

// The other limits are far longer than the test: any close it sees is the head's bound.
ServerOptions HeadBoundOptions() {
  ServerOptions options;
  options.head_timeout = 1s;
  options.idle_timeout = 60s;
  options.read_timeout = 60s;
  return options;
}

TEST(ConnectionLimits, AHeadTrickledInIsCutAtItsBound) {
  Running server([](Request&, Response& res) { res.Write("ok"); }, HeadBoundOptions());
  // A first request's head, a few bytes at a time: due a second after the connection began.
  RawSocket trickled(server.port());
  const auto began = std::chrono::steady_clock::now();
  for (const char* piece : {"GET / HT", "TP/1.1\r\n", "Host: t\r\n", "X-A: 1\r\n", "X-B: 2\r\n",
                            "X-C: 3\r\n", "X-D: 4\r\n", "X-E: 5\r\n"}) {
    if (!trickled.Send(piece)) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(trickled.WaitClosed(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // A kept-alive connection may idle past the head's bound; its next head, once begun, may not.
  RawSocket kept(server.port());
  kept.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(BodyOf(kept.ReadResponse()), "ok");
  EXPECT_FALSE(kept.WaitClosed(1500ms));
  kept.Send("GET / HTTP/1.1\r\nHo");
  EXPECT_TRUE(kept.WaitClosed(5s));
  EXPECT_EQ(BodyOf(AskOnce(server.port())), "ok");
}

TEST(ConnectionLimits, UnfinishedHeadsAtTheCapMakeRoomForANewClient) {
  ServerOptions options;
  options.head_timeout = 60s;
  options.max_connections = 8;
  Running server([](Request&, Response& res) { res.Write("ok"); }, options);
  // Three times the cap of connections whose heads never end, oldest first.
  std::vector<std::unique_ptr<RawSocket>> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(std::make_unique<RawSocket>(server.port()));
    ASSERT_TRUE(stalled.back()->Send("GET / HTTP/1.1\r\nHost: t\r\n"));
    std::this_thread::sleep_for(5ms);  // each accepted before the next: a clear order
  }
  // The oldest went to make room, each as a later one came.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(stalled[i]->WaitClosed(5s)) << i;
  EXPECT_EQ(BodyOf(AskOnce(server.port())), "ok");
  // The newest of them are still served.
  EXPECT_FALSE(stalled.back()->WaitClosed(300ms));
  ASSERT_TRUE(stalled.back()->Send("\r\n"));
  EXPECT_EQ(BodyOf(stalled.back()->ReadResponse()), "ok");
}

// A session that only notes that it was shed.
struct NotedSession : detail::Sheddable {
  bool shed = false;
  void Shed() override { shed = true; }
};

TEST(ConnectionLimits, TheTallyShedsTheLongestWaitingAndRefusesWhenAllAreBusy) {
  using Clock = detail::ConnectionTally::Clock;
  auto tally = std::make_shared<detail::ConnectionTally>(2, 1);
  NotedSession a, b, c;
  auto first = tally->Admit();
  auto second = tally->Admit();
  ASSERT_TRUE(first && second);
  first->Attach(&a);
  second->Attach(&b);
  const auto now = Clock::now();
  first->Waiting(now - 1s);
  second->Waiting(now - 5s);
  auto third = tally->Admit();  // sheds the one waiting longest
  ASSERT_TRUE(third);
  EXPECT_TRUE(b.shed);
  EXPECT_FALSE(a.shed);
  third->Attach(&c);
  third->Busy();
  first->Busy();
  EXPECT_FALSE(tally->Admit());  // the rest are busy, one still being shed
  second.reset();                // the shed one has gone
  EXPECT_EQ(tally->Count(), 2u);
  EXPECT_FALSE(tally->Admit());  // at the cap, every connection busy
  first->Waiting(now);
  auto fourth = tally->Admit();
  EXPECT_TRUE(fourth);
  EXPECT_TRUE(a.shed);
}

TEST(ConnectionLimits, TheCapKeepsAMarginOfDescriptors) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1024, 896}, {2048, 1792}, {65536, 64512}, {100, 36}, {50, 16}, {0, 16}};
  for (const auto& [limit, cap] : cases) EXPECT_EQ(detail::ConnectionCapFor(limit), cap) << limit;
}

}  // namespace
}  // namespace orv::platform::http
