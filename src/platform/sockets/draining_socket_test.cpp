#include "platform/sockets/draining_socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "tests/support/test_socket.hpp"

namespace orv::platform::sockets {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using http::testing::RawSocket;

struct ReadResult {
  boost::system::error_code ec;
  std::string bytes;
};

// A connection accepted into a DrainingSocket, with a plain client socket at its other end.
class DrainingSocketTest : public ::testing::Test {
 protected:
  DrainingSocketTest() { Connect(); }

  // A new connection in client_ and server_.
  void Connect() {
    tcp::acceptor acceptor(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    client_.reset();
    client_.emplace(acceptor.local_endpoint().port());
    net::basic_stream_socket<tcp, net::io_context::executor_type> accepted(io_.get_executor());
    acceptor.accept(accepted);
    server_.reset();
    server_.emplace(std::move(accepted));
  }

  // Begins a read of at most `room` bytes.
  void BeginRead(std::size_t room) {
    result_.reset();
    buffer_.assign(room, '\0');
    server_->async_read_some(net::buffer(buffer_.data(), buffer_.size()),
                             [this](boost::system::error_code ec, std::size_t n) {
                               result_ = ReadResult{ec, buffer_.substr(0, n)};
                             });
  }
  // Runs the event loop until the read begun last has ended or `limit` has passed.
  std::optional<ReadResult> Await(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!result_ && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(5ms);
    }
    return result_;
  }
  std::optional<ReadResult> Read(std::size_t room) {
    BeginRead(room);
    return Await(10s);
  }
  // Waits until bytes the client sent have arrived in the server's socket, then lets the event
  // loop take in their readiness event while no read waits for it.
  void AwaitArrival() {
    pollfd p{server_->native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    auto busy = net::make_work_guard(io_);
    io_.restart();
    for (int i = 0; i < 10; ++i) io_.poll();
  }

  net::io_context io_{1};
  std::optional<RawSocket> client_;
  std::optional<DrainingSocket> server_;
  std::string buffer_;
  std::optional<ReadResult> result_;
};

TEST_F(DrainingSocketTest, AReadAfterOneThatEmptiedTheSocketWaitsForTheNextBytes) {
  client_->Send("abc");
  auto first = Read(16);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->ec);
  EXPECT_EQ(first->bytes, "abc");

  BeginRead(16);
  EXPECT_FALSE(Await(50ms)) << "a read of an empty socket ended";
  client_->Send("de");
  auto second = Await(10s);
  ASSERT_TRUE(second) << "bytes sent after a short read were never read";
  EXPECT_EQ(second->bytes, "de");
}

// The readiness event comes before the first read: the second read has no event left to wait
// for, so it must look at the socket at once.
TEST_F(DrainingSocketTest, AReadThatFilledItsRoomLeavesTheRestToTheNextRead) {
  client_->Send("abcdefgh");
  AwaitArrival();
  auto first = Read(4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, "abcd");
  auto second = Read(16);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, "efgh");
}

// The bytes arrive after a short read and before the next read begins, and the event loop sees
// them arrive while no read waits: the read begun afterwards must still find them.
TEST_F(DrainingSocketTest, BytesThatArriveBetweenReadsAreFoundByTheNextRead) {
  client_->Send("abc");
  ASSERT_TRUE(Read(16));
  client_->Send("xy");
  AwaitArrival();
  auto next = Read(16);
  ASSERT_TRUE(next) << "bytes that arrived between two reads were never read";
  EXPECT_EQ(next->bytes, "xy");
}

// The note a socket keeps of its reads: cleared when one begins, set when it has ended, before
// its completion runs. A read that finds its bytes when begun has its completion queued.
TEST_F(DrainingSocketTest, AReadNotesItsEndBeforeItsCompletionRuns) {
  bool done = true;
  server_->NoteReadsIn(&done);
  BeginRead(16);
  EXPECT_FALSE(done) << "a read still waiting for bytes was noted as ended";
  client_->Send("abc");
  ASSERT_TRUE(Await(10s));
  EXPECT_TRUE(done);

  client_->Send("xy");
  AwaitArrival();
  BeginRead(16);
  EXPECT_TRUE(done) << "a read that found its bytes at once was not noted as ended";
  EXPECT_FALSE(result_);
  auto next = Await(10s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, "xy");

  client_.reset();  // closes
  BeginRead(16);
  ASSERT_TRUE(Await(10s));
  EXPECT_EQ(result_->ec, net::error::eof);
  EXPECT_TRUE(done);
}

TEST_F(DrainingSocketTest, TheEndOfTheStreamEndsTheRead) {
  client_->Send("last");
  ASSERT_TRUE(Read(16));
  client_.reset();  // closes
  auto end = Read(16);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ec, net::error::eof);
  EXPECT_TRUE(end->bytes.empty());
}

// A client that sends its last bytes and closes at once: the bytes and the close arrive
// before the event loop looks, as one readiness event. The read that takes the bytes leaves
// the close behind it, and no further event will come for it: the next read must still end.
TEST_F(DrainingSocketTest, ACloseThatCameWithTheLastBytesEndsTheNextRead) {
  for (std::size_t room : {16u, 4u}) {  // a short read, and one that filled its room exactly
    SCOPED_TRACE(room);
    Connect();
    client_->Send("last");
    client_.reset();  // closes
    pollfd p{server_->native_handle(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    AwaitArrival();
    auto bytes = Read(room);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->ec);
    EXPECT_EQ(bytes->bytes, "last");
    auto end = Read(16);
    ASSERT_TRUE(end) << "the close that came with the last bytes was missed";
    EXPECT_EQ(end->ec, net::error::eof);
  }
}

TEST_F(DrainingSocketTest, AReadWaitingWhenTheSocketClosesEndsAborted) {
  client_->Send("abc");
  ASSERT_TRUE(Read(16));
  BeginRead(16);
  EXPECT_FALSE(Await(20ms));
  server_->close();
  auto ended = Await(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->ec, net::error::operation_aborted);
}

// A look at a watched connection: it waits while the socket is empty, ends when bytes come and
// leaves them for the next read; it ends with the stream's end, also one that came with the
// last bytes read (no further event comes for that one).
TEST_F(DrainingSocketTest, APeekEndsWhenBytesOrTheEndArriveAndTakesNothing) {
  std::optional<boost::system::error_code> peeked;
  auto peek = [&] {
    peeked.reset();
    server_->async_peek([&](boost::system::error_code ec) { peeked = ec; });
  };
  auto await_peek = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!peeked && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(5ms);
    }
    return peeked;
  };

  client_->Send("abc");
  ASSERT_TRUE(Read(16));
  peek();
  EXPECT_FALSE(await_peek(50ms)) << "a look at an empty socket ended";
  client_->Send("next");
  auto bytes = await_peek(10s);
  ASSERT_TRUE(bytes) << "bytes sent while watched were never seen";
  EXPECT_FALSE(*bytes);
  auto read = Read(16);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "next") << "the look took bytes";

  peek();
  EXPECT_FALSE(await_peek(20ms));
  client_.reset();  // closes
  auto end = await_peek(10s);
  ASSERT_TRUE(end) << "the end of a watched stream was never seen";
  EXPECT_EQ(*end, net::error::eof);

  Connect();
  client_->Send("last");
  client_.reset();
  pollfd p{server_->native_handle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  AwaitArrival();
  ASSERT_TRUE(Read(16));
  peek();
  auto late = await_peek(10s);
  ASSERT_TRUE(late) << "the close that came with the last bytes was missed";
  EXPECT_EQ(*late, net::error::eof);

  Connect();
  client_->Send("x");
  ASSERT_TRUE(Read(16));
  peek();
  server_->cancel();
  auto cancelled = await_peek(10s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, net::error::operation_aborted);
}

}  // namespace
}  // namespace orv::platform::sockets
