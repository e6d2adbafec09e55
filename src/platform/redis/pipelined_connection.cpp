#include "platform/redis/pipelined_connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/redis/dial_backoff.hpp"
#include "platform/redis/errors.hpp"
#include "platform/redis/resp.hpp"
#include "platform/sockets/draining_socket.hpp"
#include "platform/sockets/handler_memory.hpp"

namespace orv::platform::redis {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct PipelinedConnection::Impl : std::enable_shared_from_this<Impl> {
  enum class State { kClosed, kWaitingToDial, kDialling, kOpen };

  // The commands of one Send and where their replies go.
  struct Batch {
    std::span<Reply> replies;
    std::size_t answered = 0;
    std::shared_ptr<Waiter> waiter;
    Clock::time_point due{};  // set once written: the replies' time limit
  };

  Impl(asio::io_context& context, ConnectParams params)
      : context(context),
        params(std::move(params)),
        socket(context),
        timer(context) {}

  asio::io_context& context;
  const ConnectParams params;
  // Its reads wait for the socket without registering it with the event loop again each time.
  sockets::DrainingSocket socket;
  // Room for the handler of the read under way and of the posted wait to flush, one of each
  // at a time: starting them again allocates nothing.
  sockets::HandlerMemory read_memory;
  sockets::HandlerMemory flush_memory;
  std::optional<tcp::resolver> resolver;
  // One timer for every time limit: the dial's, the oldest written batch's, the next dial's.
  asio::steady_timer timer;
  Clock::time_point timer_due = Clock::time_point::max();
  State state = State::kClosed;
  bool ending = false;  // the owner has gone: handlers that still run do nothing
  // Batches handed to the socket first (`written` of them), then those queued for the next
  // write.
  std::deque<Batch> batches;
  std::size_t written = 0;
  std::size_t setup_replies = 0;  // AUTH / SELECT replies still to come before the batches'
  std::vector<std::string> setup_steps;
  Reply setup_reply;
  std::string out;              // commands not yet handed to the socket
  std::size_t out_sent = 0;     // of `out`, already sent
  std::size_t out_batches = 0;  // batches whose commands are all in `out`
  bool flush_posted = false;
  std::size_t flushes = 0;  // times batches were handed to the socket together
  bool writing = false;  // waiting for room to write
  bool reading = false;  // a read of replies is under way, into `in` past `in_end`
  // Counts the connections opened: a handler of an earlier one finds it changed and does
  // nothing.
  std::uint64_t opened = 0;
  std::vector<char> in = std::vector<char>(kInitialBuffer);
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  RespReader reader;
  DialBackoff backoff;
  std::optional<Error> last_dial_error;
  Clock::time_point dial_due{};
  // When reply bytes last came in: a server that is still answering the batches ahead keeps
  // the ones behind them waiting, as a blocking read's limit counts from the last bytes read.
  Clock::time_point replies_seen = Clock::time_point::min();

  static constexpr std::size_t kInitialBuffer = 16 * 1024;
  static constexpr int kMostFlushWaits = 4;
  static constexpr std::size_t kKeepBuffer = 1024 * 1024;

  Error Failure(ErrorKind kind, std::string_view what) const {
    return MakeError(kind, "redis " + params.address + ": " + std::string(what));
  }
  static std::string Millis(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
  }

  void Send(std::span<const Command> commands, std::span<Reply> replies,
            std::shared_ptr<Waiter> waiter) {
    if (Refused(replies.size() != commands.size() || commands.empty(), waiter)) return;
    for (const Command& command : commands) AppendCommand(out, command);
    Queue(replies, std::move(waiter));
  }

  void SendEncoded(std::string_view commands, std::span<Reply> replies,
                   std::shared_ptr<Waiter> waiter) {
    if (Refused(commands.empty() || replies.empty(), waiter)) return;
    out.append(commands);
    Queue(replies, std::move(waiter));
  }

  // Tells the waiter, later, why its commands are not sent: TLS settings, or no commands or
  // the wrong room for their replies (`miscounted`).
  bool Refused(bool miscounted, std::shared_ptr<Waiter>& waiter) {
    if (!params.tls && !miscounted) return false;
    Error refused = params.tls
                        ? Failure(ErrorKind::kInvalidArgument, "TLS is not pipelined")
                        : Error("redis: pipeline given room for the wrong count of replies",
                                ErrorKind::kInvalidArgument);
    asio::post(context, [waiter = std::move(waiter), refused = std::move(refused)] {
      waiter->Replied(std::unexpected(refused));
    });
    return true;
  }

  void Queue(std::span<Reply> replies, std::shared_ptr<Waiter> waiter) {
    batches.push_back(Batch{replies, 0, std::move(waiter), {}});
    ++out_batches;
    switch (state) {
      case State::kOpen:
        return PostFlush();
      case State::kClosed:
        return BeginDial();
      case State::kWaitingToDial:
      case State::kDialling:
        return;  // written once the connection is up
    }
  }

  // The write waits for the end of this turn of the loop, so that the commands of every
  // request read in it go out in one system call. The loop looks for more ready sockets
  // before it comes to the write; while that look found requests that queued commands, the
  // write waits behind them too (a few times at most), so that under load fewer, larger
  // batches go out. A lone request costs one more look at the sockets.
  void PostFlush() {
    if (flush_posted || writing) return;
    flush_posted = true;
    WaitToFlush(0, out_batches);
  }

  void WaitToFlush(int waited, std::size_t batches_before) {
    asio::post(context, sockets::UsingMemory(flush_memory, [self = shared_from_this(), waited,
                                                            batches_before] {
      if (self->ending || self->state != State::kOpen) {
        self->flush_posted = false;
        return;
      }
      if (waited < kMostFlushWaits && (waited == 0 || self->out_batches > batches_before)) {
        return self->WaitToFlush(waited + 1, self->out_batches);
      }
      self->flush_posted = false;
      self->Flush();
    }));
  }

  void Flush() {
    if (out_batches > 0) {
      // The replies' time limit counts from the write (or from later reply bytes: RepliesDue).
      const auto due = Clock::now() + params.read_timeout;
      for (std::size_t i = written; i < written + out_batches; ++i) batches[i].due = due;
      written += out_batches;
      out_batches = 0;
      ++flushes;
      WatchTime();
    }
    if (const int failed = SendWithoutWaiting(socket.native_handle(), out, out_sent); failed != 0) {
      if (failed == EAGAIN) {
        writing = true;
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this(),
                                                    opened = opened](error_code ec) {
          if (self->ending || opened != self->opened) return;
          self->writing = false;
          if (ec)
            return self->Break(self->Failure(ErrorKind::kConnectionLost, "write: " + ec.message()));
          self->Flush();
        });
        return;
      }
      const error_code ec(failed, boost::system::system_category());
      return Break(Failure(ErrorKind::kConnectionLost, "write: " + ec.message()));
    }
    out.clear();
    out_sent = 0;
    Read();
  }

  // Reads replies into `in` as they come: at once when the socket may hold some, otherwise
  // once it is readable.
  void Read() {
    if (reading) return;
    reading = true;
    if (in_begin == in_end && in.size() > kKeepBuffer) in = std::vector<char>(kInitialBuffer);
    MakeReadRoom(in, in_begin, in_end);
    socket.async_read_some(
        asio::buffer(in.data() + in_end, in.size() - in_end),
        sockets::UsingMemory(read_memory, [self = shared_from_this(),
                                           opened = opened](error_code ec, std::size_t got) {
          if (self->ending || opened != self->opened) return;
          self->reading = false;
          if (ec) return self->Break(self->ReadFailure(ec));
          self->TakeIn(got);
        }));
  }

  Error ReadFailure(const error_code& ec) const {
    if (ec == asio::error::eof) {
      return Failure(ErrorKind::kConnectionLost, "connection closed by the server");
    }
    return Failure(ErrorKind::kConnectionLost, "read: " + ec.message());
  }

  // Hands out every reply that `got` more bytes completed.
  void TakeIn(std::size_t got) {
    in_end += got;
    replies_seen = Clock::now();
    if (!HandOut()) return;
    // Always reading: a server that closes the connection is seen at once, not by the next
    // caller.
    Read();
  }

  // Whether the server has sent what the read under way has not taken in yet (replies, or the
  // end of the connection).
  bool RepliesWaiting() {
    char byte;
    const ssize_t got =
        ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // False when the connection broke (or the owner went) meanwhile.
  bool HandOut() {
    while (in_begin < in_end) {
      Reply* target = nullptr;
      if (setup_replies > 0) {
        target = &setup_reply;
      } else if (written > 0) {
        Batch& batch = batches.front();
        target = &batch.replies[batch.answered];
      } else {
        Break(Failure(ErrorKind::kProtocol, "protocol error: a reply nobody asked for"));
        return false;
      }
      std::size_t used = 0;
      std::string error;
      const auto status = reader.Parse(std::string_view(in.data() + in_begin, in_end - in_begin),
                                       used, *target, error);
      in_begin += used;
      if (status == RespReader::Status::NeedMore) return true;
      if (status == RespReader::Status::Error) {
        Break(Failure(ErrorKind::kProtocol, "protocol error: " + error));
        return false;
      }
      if (setup_replies > 0) {
        const std::string& step = setup_steps[setup_steps.size() - setup_replies];
        --setup_replies;
        if (setup_reply.IsError()) {
          Break(Failure(ErrorKind::kUnavailable, step + " failed: " + setup_reply.str));
          return false;
        }
        continue;
      }
      Batch& batch = batches.front();
      if (++batch.answered < batch.replies.size()) continue;
      auto waiter = std::move(batch.waiter);
      batches.pop_front();
      --written;
      waiter->Replied(Ok());
      if (ending || state != State::kOpen) return false;
    }
    return true;
  }

  // The oldest written batch's time limit: from its write, or from the last reply bytes read
  // when they came later.
  Clock::time_point RepliesDue() const {
    return std::max(batches.front().due, replies_seen + params.read_timeout);
  }

  // Arms the timer for the earliest time limit now in force, unless it already waits for
  // that one or an earlier one (a timer that fires early looks again and waits on).
  void WatchTime() {
    Clock::time_point due = Clock::time_point::max();
    if (state == State::kDialling || state == State::kWaitingToDial) due = dial_due;
    if (state == State::kOpen && written > 0) due = RepliesDue();
    if (due == Clock::time_point::max() || timer_due <= due) return;
    timer_due = due;
    timer.expires_at(due);
    timer.async_wait([self = shared_from_this()](error_code ec) {
      if (self->ending) return;
      if (ec == asio::error::operation_aborted && self->timer_due != Clock::time_point::max()) {
        return;  // re-armed for an earlier time; that wait is under way
      }
      self->timer_due = Clock::time_point::max();
      self->OnTime();
    });
  }

  void OnTime() {
    const auto now = Clock::now();
    switch (state) {
      case State::kWaitingToDial:
        if (now >= dial_due) return Dial();
        break;
      case State::kDialling:
        if (now >= dial_due) {
          CloseSocket();
          return DialFailed(Failure(ErrorKind::kUnavailable,
                                    "dial: no answer within " + Millis(params.dial_timeout)));
        }
        break;
      case State::kOpen:
        if (written > 0 && now >= RepliesDue()) {
          // Judged once the replies that came in while the loop was busy elsewhere are in:
          // a read that took some may have its handler queued behind this one.
          asio::post(context, [self = shared_from_this(), opened = opened] {
            if (!self->ending && opened == self->opened) self->JudgeLate();
          });
          return;
        }
        break;
      case State::kClosed:
        return;
    }
    WatchTime();
  }

  // Breaks the connection when the oldest written batch is past its time limit and the server
  // has sent nothing more meanwhile (replies in the socket make the limit count from now; the
  // read under way takes them in).
  void JudgeLate() {
    if (written > 0 && Clock::now() >= RepliesDue()) {
      if (!RepliesWaiting()) {
        return Break(
            Failure(ErrorKind::kTimeout, "no reply within " + Millis(params.read_timeout)));
      }
      replies_seen = Clock::now();
      Read();
    }
    WatchTime();
  }

  void BeginDial() {
    const auto next = backoff.NextDial();
    if (next > Clock::now()) {
      // The last dial failed a moment ago: the next one waits its turn, as the pool's does.
      state = State::kWaitingToDial;
      dial_due = next;
      return WatchTime();
    }
    Dial();
  }

  void Dial() {
    state = State::kDialling;
    dial_due = Clock::now() + params.dial_timeout;
    WatchTime();
    auto parts = SplitAddress(params.address);
    if (!parts) return DialFailed(parts.error());
    error_code ec;
    const auto ip = asio::ip::make_address(parts->first, ec);
    if (!ec) {
      const tcp::endpoint endpoint(ip, static_cast<unsigned short>(std::stoi(parts->second)));
      return Connect(std::vector<tcp::endpoint>{endpoint});
    }
    resolver.emplace(context);
    resolver->async_resolve(
        parts->first, parts->second,
        [self = shared_from_this(), host = parts->first](const error_code& e,
                                                         const tcp::resolver::results_type& r) {
          if (self->ending || self->state != State::kDialling) return;
          if (e) {
            return self->DialFailed(
                self->Failure(ErrorKind::kUnavailable, "resolving " + host + ": " + e.message()));
          }
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : r) endpoints.push_back(entry.endpoint());
          self->Connect(std::move(endpoints));
        });
  }

  void Connect(std::vector<tcp::endpoint> endpoints) {
    asio::async_connect(socket, endpoints,
                        [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
                          if (self->ending || self->state != State::kDialling) return;
                          if (ec) {
                            return self->DialFailed(
                                self->Failure(ErrorKind::kUnavailable, "dial: " + ec.message()));
                          }
                          self->Opened();
                        });
  }

  void Opened() {
    if (IsSelfConnected(socket.native_handle())) {
      CloseSocket();
      return DialFailed(
          Failure(ErrorKind::kUnavailable, "dial: connected to itself, nothing listens there"));
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    backoff.Succeeded();
    last_dial_error.reset();
    state = State::kOpen;
    ++opened;
    timer_due = Clock::time_point::max();
    timer.cancel();
    // AUTH and SELECT go first, ahead of the commands queued meanwhile.
    setup_steps.clear();
    std::string setup;
    if (!params.password.empty()) {
      AppendCommand(setup, {"AUTH", params.password});
      setup_steps.push_back("AUTH");
    }
    if (params.db != 0) {
      AppendCommand(setup, {"SELECT", std::to_string(params.db)});
      setup_steps.push_back("SELECT " + std::to_string(params.db));
    }
    setup_replies = setup_steps.size();
    out.insert(0, setup);
    Flush();
  }

  void DialFailed(Error error) {
    backoff.Failed(Clock::now());
    last_dial_error = error;
    Break(std::move(error));
  }

  void CloseSocket() {
    error_code ignored;
    socket.close(ignored);
    if (resolver) resolver->cancel();
  }

  // Ends the connection and tells every waiter why; the next Send dials again.
  void Break(Error error) {
    CloseSocket();
    state = State::kClosed;
    ++opened;  // the reads and writes waiting now end as aborted, seen by nobody
    reading = false;
    writing = false;
    timer_due = Clock::time_point::max();
    timer.cancel();
    out.clear();
    out_sent = 0;
    out_batches = 0;
    written = 0;
    setup_replies = 0;
    in_begin = in_end = 0;
    reader.Reset();
    // A waiter may send again from its call: it finds a fresh queue.
    std::deque<Batch> failed;
    failed.swap(batches);
    for (Batch& batch : failed) {
      if (ending) return;
      batch.waiter->Replied(std::unexpected(error));
    }
  }
};

PipelinedConnection::PipelinedConnection(boost::asio::io_context& context, ConnectParams params)
    : impl_(std::make_shared<Impl>(context, std::move(params))) {}

PipelinedConnection::~PipelinedConnection() {
  impl_->ending = true;
  impl_->CloseSocket();
  impl_->timer.cancel();
  impl_->batches.clear();
}

void PipelinedConnection::Send(std::span<const Command> commands, std::span<Reply> replies,
                               std::shared_ptr<Waiter> waiter) {
  impl_->Send(commands, replies, std::move(waiter));
}

void PipelinedConnection::SendEncoded(std::string_view commands, std::span<Reply> replies,
                                      std::shared_ptr<Waiter> waiter) {
  impl_->SendEncoded(commands, replies, std::move(waiter));
}

void PipelinedConnection::Close() {
  impl_->Break(impl_->Failure(ErrorKind::kClosed, "connection closed"));
}

std::size_t PipelinedConnection::Waiting() const { return impl_->batches.size(); }

std::size_t PipelinedConnection::Flushes() const { return impl_->flushes; }

}  // namespace orv::platform::redis
