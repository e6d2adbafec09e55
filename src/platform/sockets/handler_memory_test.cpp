#include "platform/sockets/handler_memory.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/sockets/draining_socket.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::sockets {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(HandlerMemory, APostedHandlerTakesTheRoomUntilItRunsAndASecondOneMeanwhileGoesElsewhere) {
  net::io_context io{1};
  HandlerMemory memory;
  std::string ran;
  net::post(io, UsingMemory(memory, [&] { ran += 'a'; }));
  EXPECT_TRUE(memory.InUse());
  // The room is taken: this one is allocated apart, and both run in order.
  net::post(io, UsingMemory(memory, [&] { ran += 'b'; }));
  io.run();
  EXPECT_EQ(ran, "ab");
  EXPECT_FALSE(memory.InUse());

  // A handler that posts its next turn from its run finds the room given back already.
  int turns = 0;
  std::function<void()> turn = [&] {
    EXPECT_FALSE(memory.InUse());
    if (++turns < 3) net::post(io, UsingMemory(memory, turn));
  };
  net::post(io, UsingMemory(memory, turn));
  io.restart();
  io.run();
  EXPECT_EQ(turns, 3);
  EXPECT_FALSE(memory.InUse());
}

TEST(HandlerMemory, AHandlerLargerThanTheRoomGoesToTheHeap) {
  net::io_context io{1};
  HandlerMemory memory;
  std::array<char, 1024> large{};
  large[0] = 'x';
  char seen = 0;
  net::post(io, UsingMemory(memory, [&seen, large] { seen = large[0]; }));
  EXPECT_FALSE(memory.InUse());
  io.run();
  EXPECT_EQ(seen, 'x');
}

// A draining socket accepted from a plain client socket, on a loop of one thread.
class OnAConnection : public ::testing::Test {
 protected:
  static DrainingSocket Accepted(net::io_context& io, tcp::acceptor& acceptor) {
    DrainingSocket::Socket accepted(io.get_executor());
    acceptor.accept(accepted);
    return DrainingSocket(std::move(accepted));
  }

  net::io_context io{1};
  tcp::acceptor acceptor{io, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  http::testing::RawSocket client{acceptor.local_endpoint().port()};
  DrainingSocket server = Accepted(io, acceptor);
};

TEST_F(OnAConnection, AWaitingReadOfTheDrainingSocketHoldsTheRoomUntilItCompletes) {

  HandlerMemory memory;
  std::string buffer(16, '\0');
  std::string got;
  server.async_read_some(net::buffer(buffer.data(), buffer.size()),
                         UsingMemory(memory, [&](boost::system::error_code ec, std::size_t n) {
                           ASSERT_FALSE(ec);
                           got = buffer.substr(0, n);
                         }));
  io.poll();
  EXPECT_TRUE(memory.InUse());  // nothing has come yet: the read waits in the room
  client.Send("ping");
  io.run_one_for(std::chrono::seconds(10));
  EXPECT_EQ(got, "ping");
  EXPECT_FALSE(memory.InUse());
}

// An HTTP answer goes out as one gather write of its head and its body's two parts, with a
// handler of a shared pointer and a step to take: the room holds that write whole.
TEST_F(OnAConnection, AGatherWriteOfAnAnswerTakesTheRoomUntilItCompletes) {

  struct Session {
    std::string written;
    void AfterWrite(boost::system::error_code ec) { written = ec ? "failed" : "written"; }
  };
  struct Written {
    std::shared_ptr<Session> self;
    void (Session::*then)(boost::system::error_code);
    void operator()(boost::system::error_code ec, std::size_t) const { ((*self).*then)(ec); }
  };
  const auto whole = [](const boost::system::error_code&, std::size_t) -> std::size_t {
    return 64 * 1024;
  };
  std::size_t (*const whole_calls)(const boost::system::error_code&, std::size_t) = whole;

  HandlerMemory memory;
  auto session = std::make_shared<Session>();
  const std::string head = "head ", body = "body", more = " more";
  const std::array<net::const_buffer, 3> buffers = {net::buffer(head), net::buffer(body),
                                                    net::buffer(more)};
  net::async_write(server, buffers, whole_calls,
                   UsingMemory(memory, Written{session, &Session::AfterWrite}));
  EXPECT_TRUE(memory.InUse());
  io.run_one_for(std::chrono::seconds(10));
  EXPECT_EQ(session->written, "written");
  EXPECT_FALSE(memory.InUse());
  const std::string want = "head body more";
  EXPECT_EQ(client.ReadUntil([&](const std::string& got) { return got.size() >= want.size(); }),
            want);
}


// A connection's room lives in the connection, which the handler given the room keeps alive.
// An event loop destroyed with that step queued destroys the handler: the room must be given
// back while the connection is still there (the last thing that kept it may be that handler),
// whether the step still waits on the socket or has ended and waits its turn to run, and
// whether or not something else still holds the connection.
TEST(HandlerMemory, ALoopDestroyedWithAStepQueuedGivesItsRoomBackBeforeTheOwnerGoes) {
  struct Connection {
    std::unique_ptr<DrainingSocket> socket;
    HandlerMemory memory;
    std::string in = std::string(16, '\0');
    std::string out = std::string(4 << 20, 'x');  // more than the client's window holds
    bool* gone = nullptr;
    ~Connection() { *gone = true; }
  };
  enum class Step { kRead, kWrite, kPeek };
  struct Case {
    const char* name;
    Step step;
    bool aborted_first;   // the socket closed first: the step waits its turn with an error
    bool held_elsewhere;  // the test keeps the connection (its socket goes before the loop)
  };
  const Case cases[] = {
      {"read waiting", Step::kRead, false, false},
      {"read aborted", Step::kRead, true, false},
      {"read held elsewhere", Step::kRead, true, true},
      {"write waiting", Step::kWrite, false, false},
      {"write aborted", Step::kWrite, true, false},
      {"write held elsewhere", Step::kWrite, true, true},
      {"look waiting", Step::kPeek, false, false},
      {"look aborted", Step::kPeek, true, false},
      {"look held elsewhere", Step::kPeek, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool gone = false;
    bool ran = false;
    auto io = std::make_unique<net::io_context>(1);
    auto connection = std::make_shared<Connection>();
    connection->gone = &gone;
    std::unique_ptr<http::testing::RawSocket> client;
    {
      tcp::acceptor acceptor{*io, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
      client = std::make_unique<http::testing::RawSocket>(acceptor.local_endpoint().port(), 4096);
      DrainingSocket::Socket accepted(io->get_executor());
      acceptor.accept(accepted);
      connection->socket = std::make_unique<DrainingSocket>(std::move(accepted));
    }
    DrainingSocket& socket = *connection->socket;
    HandlerMemory& memory = connection->memory;
    switch (c.step) {
      case Step::kRead:
        socket.async_read_some(
            net::buffer(connection->in.data(), connection->in.size()),
            UsingMemory(memory, [self = connection, &ran](boost::system::error_code,
                                                          std::size_t) { ran = true; }));
        break;
      case Step::kWrite:
        net::async_write(
            socket, net::buffer(connection->out),
            UsingMemory(memory, [self = connection, &ran](boost::system::error_code,
                                                          std::size_t) { ran = true; }));
        break;
      case Step::kPeek:
        socket.async_peek(UsingMemory(
            memory, [self = connection, &ran](boost::system::error_code) { ran = true; }));
        break;
    }
    io->poll();
    ASSERT_FALSE(ran);  // the client neither sends nor reads: the step still waits
    ASSERT_TRUE(memory.InUse());
    if (c.aborted_first) {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
    if (c.held_elsewhere) {
      connection->socket.reset();
    } else {
      connection.reset();
    }
    io.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(gone, !c.held_elsewhere);
    if (c.held_elsewhere) {
      EXPECT_FALSE(connection->memory.InUse());
    }
  }
}

}  // namespace
}  // namespace orv::platform::sockets
