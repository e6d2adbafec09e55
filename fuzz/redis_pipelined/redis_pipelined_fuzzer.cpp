// libFuzzer target: the pipelined Redis connection reading what a server sends over a real
// loopback socket. A stand-in server takes the connection, reads the commands and sends the
// input's bytes (repeated as the second byte says, in pieces of the sizes the first byte
// picks), then closes its side. The caller is told exactly once: with the replies a RESP
// reader reads from the same bytes when they hold one for each command, else with a protocol
// error when the bytes stop making sense before that, else with the connection lost.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/pipelined_connection.hpp"
#include "platform/redis/resp.hpp"

namespace {

using namespace orv::platform::redis;
using Clock = std::chrono::steady_clock;
using orv::ErrorKind;
using orv::Status;

constexpr std::size_t kMaxCommands = 512;
constexpr std::string_view kPing = "*1\r\n$4\r\nPING\r\n";

// One listening socket on a loopback port for the whole run.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      __builtin_trap();
    }
    port = ntohs(addr.sin_port);
  }
};

struct Call : PipelinedConnection::Waiter {
  int calls = 0;
  std::optional<Status> status;
  void Replied(Status s) override {
    ++calls;
    status = std::move(s);
  }
};

// The replies a reader finds in `stream`, at most `limit` of them; `broken` when it refused the
// bytes before that.
std::vector<Reply> ReadReplies(std::string_view stream, std::size_t limit, bool& broken) {
  RespReader reader;
  std::vector<Reply> replies;
  broken = false;
  while (replies.size() < limit) {
    Reply reply;
    std::size_t used = 0;
    std::string error;
    auto status = reader.Parse(stream, used, reply, error);
    stream.remove_prefix(used);
    if (status == RespReader::Status::Error) broken = true;
    if (status != RespReader::Status::Done) break;
    replies.push_back(std::move(reply));
  }
  return replies;
}

// Runs the loop's ready handlers (the stand-in server's sockets are polled by the caller, so
// nothing here waits: loopback bytes are there at once).
void Turn(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

[[noreturn]] void Hang() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  if (size < 3) return 0;
  const std::size_t piece = 1 + (data[0] * 509u) % 40000;
  const std::size_t repeat = 1 + data[1] % 64;
  const bool one_too_many = data[2] & 1;
  std::string stream;
  for (std::size_t i = 0; i < repeat; ++i)
    stream.append(reinterpret_cast<const char*>(data) + 3, size - 3);

  // As many commands as the bytes hold replies (or one more), so that every reply is asked for.
  bool broken = false;
  auto expected = ReadReplies(stream, kMaxCommands, broken);
  if (expected.size() == kMaxCommands) return 0;
  const std::size_t count = std::max<std::size_t>(1, expected.size() + (one_too_many ? 1 : 0));
  const bool complete = expected.size() >= count;

  const auto give_up = Clock::now() + std::chrono::seconds(20);
  boost::asio::io_context io;
  ConnectParams params;
  params.address = "127.0.0.1:" + std::to_string(listener.port);
  params.read_timeout = std::chrono::seconds(60);
  params.write_timeout = std::chrono::seconds(60);
  auto redis = std::make_unique<PipelinedConnection>(io, params);
  std::vector<Command> commands(count, Command{"PING"});
  std::vector<Reply> replies(count);
  auto call = std::make_shared<Call>();
  redis->Send(commands, replies, call);

  int peer = -1;
  while (peer < 0) {
    if (Clock::now() > give_up) Hang();
    Turn(io);
    peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK);
  }
  // The commands first, as a server reads them before it answers.
  std::size_t commands_read = 0;
  char sink[4096];
  while (commands_read < count * kPing.size()) {
    if (Clock::now() > give_up) Hang();
    Turn(io);
    ssize_t got = ::recv(peer, sink, sizeof sink, 0);
    if (got == 0) break;  // the client gave up
    if (got > 0) commands_read += static_cast<std::size_t>(got);
  }
  for (std::size_t at = 0; at < stream.size() && !call->status;) {
    if (Clock::now() > give_up) Hang();
    std::size_t n = std::min(piece, stream.size() - at);
    ssize_t sent = ::send(peer, stream.data() + at, n, MSG_NOSIGNAL);
    if (sent > 0) at += static_cast<std::size_t>(sent);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    Turn(io);
  }
  ::shutdown(peer, SHUT_WR);
  while (!call->status) {
    if (Clock::now() > give_up) Hang();
    Turn(io);
    while (::recv(peer, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(peer);
  redis.reset();
  Turn(io);

  if (call->calls != 1) __builtin_trap();
  const Status& status = *call->status;
  if (complete) {
    if (!status) __builtin_trap();
    for (std::size_t i = 0; i < count; ++i) {
      if (replies[i] != expected[i]) __builtin_trap();
    }
  } else {
    if (status) __builtin_trap();
    const ErrorKind want = broken ? ErrorKind::kProtocol : ErrorKind::kConnectionLost;
    if (!status.error().Is(want)) __builtin_trap();
  }
  return 0;
}
