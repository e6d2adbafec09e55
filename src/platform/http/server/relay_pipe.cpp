#include "platform/http/server/relay_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace orv::platform::http::detail {
namespace {

// A way's buffer starts small (most connections carry little) and doubles while reads fill it.
constexpr std::size_t kFirstBuffer = 16 * 1024;
constexpr std::size_t kLargestBuffer = 256 * 1024;
// The kernel pipe of a spliced way; the system may grant less.
constexpr int kPipeSize = 1024 * 1024;
// A way that always finds more to move gives its loop back after this many pieces.
constexpr int kPiecesPerTurn = 16;

PlainStream& RelayedSocket(PlainStream& stream) { return stream; }
PlainStream& RelayedSocket(TlsStream& stream) { return stream.next_layer(); }

template <class Stream>
constexpr bool kPlain = std::is_same_v<Stream, PlainStream>;

bool CleanEnd(const beast::error_code& ec) {
  return ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}

template <class Client, class Target>
class RelayPipe : public std::enable_shared_from_this<RelayPipe<Client, Target>> {
 public:
  RelayPipe(Client client, Target target, PipeSettings settings)
      : client_(std::move(client)),
        target_(std::move(target)),
        settings_(std::move(settings)),
        limits_(*settings_.options),
        to_target_(*this, true),
        to_client_(*this, false),
        stat_timer_(RelayedSocket(client_).get_executor()) {}

  ~RelayPipe() {
    for (Way* way : {&to_target_, &to_client_}) way->ClosePipe();
  }

  void Start(Deadlines& deadlines) {
    auto self = this->shared_from_this();
    deadlines.Watch(std::shared_ptr<Deadlines::Watched>(self, &to_target_));
    deadlines.Watch(std::shared_ptr<Deadlines::Watched>(self, &to_client_));
    if (settings_.options->on_stat) ReportLater();
    const RelayHooks* hooks = settings_.hooks.get();
    Begin(to_target_, client_, target_, hooks ? hooks->from_client : RelayHook());
    Begin(to_client_, target_, client_, hooks ? hooks->from_target : RelayHook());
  }

 private:
  // One way: what it reads, from where to where, and what it waits for.
  struct Way final : Deadlines::Watched {
    Way(RelayPipe& pipe, bool from_client) : pipe(pipe), from_client(from_client) {}
    void Expire() override {
      if (pipe.settings_.loop->Ended()) return pipe.End({RelayEnd::Cause::kStopped, from_client, {}});
      pipe.End({writing ? RelayEnd::Cause::kWriteFailed : RelayEnd::Cause::kReadFailed,
                from_client, writing ? "write: timed out" : "read: timed out"});
    }
    void ClosePipe() {
      for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    RelayPipe& pipe;
    const bool from_client;
    RelayHook hook;
    bool writing = false;
    bool splices = false;    // plain to plain without a hook: large pieces go through a pipe
    std::int64_t bytes = 0;  // read since the last report
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    std::string modified;  // what the hook made of the last piece
    // The pipe, once a piece filled the buffer, and how much of it is still to be written.
    int fds[2] = {-1, -1};
    std::size_t pipe_size = 0;
    std::size_t in_pipe = 0;
  };

  template <class From, class To>
  void Begin(Way& way, From& from, To& to, RelayHook hook) {
    way.hook = std::move(hook);
    way.splices = kPlain<From> && kPlain<To> && !way.hook;
    way.size = kFirstBuffer;
    way.buffer = std::make_unique<char[]>(way.size);
    Read(way, from, to);
  }

  void Expect(Way& way, bool writing, std::chrono::milliseconds limit) {
    way.writing = writing;
    if (limit.count() > 0) way.ExpireAfter(limit);
  }
  void Done(Way& way, std::chrono::milliseconds limit) {
    if (limit.count() > 0) way.NoDeadline();
  }

  template <class From, class To>
  void Read(Way& way, From& from, To& to) {
    Expect(way, false, limits_.read_timeout);
    // A plain socket's read tells when it has emptied the socket: the next one then waits for
    // readiness without trying first.
    from.async_read_some(net::buffer(way.buffer.get(), way.size),
             [self = this->shared_from_this(), &way, &from, &to](beast::error_code ec,
                                                                  std::size_t got) {
               self->Done(way, self->limits_.read_timeout);
               if (self->ended_) return;
               if (got == 0) {
                 if (CleanEnd(ec)) return self->End({RelayEnd::Cause::kEndOfStream, way.from_client, {}});
                 return self->End({RelayEnd::Cause::kReadFailed, way.from_client,
                                   "read: " + ec.message()});
               }
               way.bytes += static_cast<std::int64_t>(got);
               std::string_view piece(way.buffer.get(), got);
               if (way.hook) {
                 auto changed = way.hook(piece);
                 if (!changed) {
                   return self->End({RelayEnd::Cause::kHookFailed, way.from_client,
                                     changed.error().message});
                 }
                 way.modified = std::move(*changed);
                 piece = way.modified;
               }
               const bool filled = got == way.size;
               if (piece.empty()) return self->Read(way, from, to);
               self->Write(way, from, to, piece, filled);
             });
  }

  template <class From, class To>
  void Write(Way& way, From& from, To& to, std::string_view piece, bool filled) {
    Expect(way, true, limits_.write_timeout);
    net::async_write(to, net::buffer(piece.data(), piece.size()),
                     [self = this->shared_from_this(), &way, &from, &to, filled](
                         beast::error_code ec, std::size_t) {
                       self->Done(way, self->limits_.write_timeout);
                       if (self->ended_) return;
                       if (ec) {
                         return self->End({RelayEnd::Cause::kWriteFailed, way.from_client,
                                           "write: " + ec.message()});
                       }
                       if (filled) {
                         // More is coming: between two plain sockets it goes through the
                         // kernel from now on; otherwise in larger pieces.
                         if constexpr (kPlain<From> && kPlain<To>) {
                           if (way.splices && (way.fds[0] >= 0 || OpenPipe(way))) {
                             return self->Splice(way, from, to);
                           }
                         }
                         if (way.size < kLargestBuffer) {
                           way.size *= 2;
                           way.buffer = std::make_unique<char[]>(way.size);
                         }
                       }
                       self->Read(way, from, to);
                     });
  }

  static bool OpenPipe(Way& way) {
    if (::pipe2(way.fds, O_NONBLOCK | O_CLOEXEC) != 0) {
      way.splices = false;
      return false;
    }
    const int granted = ::fcntl(way.fds[1], F_SETPIPE_SZ, kPipeSize);
    way.pipe_size = granted > 0 ? static_cast<std::size_t>(granted)
                                : static_cast<std::size_t>(::fcntl(way.fds[1], F_GETPIPE_SZ));
    if (way.pipe_size == 0 || way.pipe_size > (1u << 30)) way.pipe_size = 64 * 1024;
    return true;
  }

  // Moves what `from` has into the pipe and on to `to` until `from` is empty; then reads
  // again (a read waits for the socket without changing its registration with the loop, and
  // tells when it has emptied the socket, which a short splice does not).
  void Splice(Way& way, PlainStream& from, PlainStream& to) {
    for (int piece = 0; piece < kPiecesPerTurn; ++piece) {
      if (ended_) return;
      if (way.in_pipe > 0 && !SpliceOut(way, from, to)) return;
      const ssize_t got = ::splice(from.native_handle(), nullptr, way.fds[1], nullptr,
                                   way.pipe_size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (got > 0) {
        way.bytes += got;
        way.in_pipe += static_cast<std::size_t>(got);
        continue;
      }
      if (got == 0) return End({RelayEnd::Cause::kEndOfStream, way.from_client, {}});
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        return End({RelayEnd::Cause::kReadFailed, way.from_client,
                    std::string("read: ") + std::strerror(errno)});
      }
      return Read(way, from, to);
    }
    // Others on this loop get their turn.
    net::post(from.get_executor(), [self = this->shared_from_this(), &way, &from, &to] {
      self->Splice(way, from, to);
    });
  }

  // Writes the pipe out; false when `to` must be waited for (Splice goes on after) or failed.
  bool SpliceOut(Way& way, PlainStream& from, PlainStream& to) {
    while (way.in_pipe > 0) {
      const ssize_t put = ::splice(way.fds[0], nullptr, to.native_handle(), nullptr, way.in_pipe,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (put > 0) {
        way.in_pipe -= static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) {
        Expect(way, true, limits_.write_timeout);
        to.async_wait(net::socket_base::wait_write,
                      [self = this->shared_from_this(), &way, &from, &to](beast::error_code ec) {
                        self->Done(way, self->limits_.write_timeout);
                        if (self->ended_) return;
                        if (ec) {
                          return self->End({RelayEnd::Cause::kWriteFailed, way.from_client,
                                            "write: " + ec.message()});
                        }
                        self->Splice(way, from, to);
                      });
        return false;
      }
      End({RelayEnd::Cause::kWriteFailed, way.from_client,
           std::string("write: ") + (put == 0 ? "nothing written" : std::strerror(errno))});
      return false;
    }
    return true;
  }

  RelayStat Take(RelayState state) {
    RelayStat stat{state, to_target_.bytes, to_client_.bytes};
    to_target_.bytes = 0;
    to_client_.bytes = 0;
    return stat;
  }

  void ReportLater() {
    const auto every = settings_.options->stat_interval.count() > 0
                           ? settings_.options->stat_interval
                           : std::chrono::milliseconds(1000);
    stat_timer_.expires_after(every);
    stat_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      self->settings_.options->on_stat(self->settings_.client, self->Take(RelayState::kActive));
      self->ReportLater();
    });
  }

  // The first way to stop ends both; told before the sockets close, so that what the client
  // sees follows the telling.
  void End(const RelayEnd& end) {
    if (ended_) return;
    ended_ = true;
    stat_timer_.cancel();
    const RelayOptions& options = *settings_.options;
    if (options.on_end) options.on_end(settings_.client, end);
    if (options.on_stat) options.on_stat(settings_.client, Take(RelayState::kClosed));
    beast::error_code ignored;
    RelayedSocket(client_).close(ignored);
    RelayedSocket(target_).close(ignored);
  }

  Client client_;
  Target target_;
  PipeSettings settings_;
  const RelayOptions& limits_;
  Way to_target_;
  Way to_client_;
  net::steady_timer stat_timer_;
  bool ended_ = false;
};

}  // namespace

template <class Client, class Target>
void StartRelayPipe(Deadlines& deadlines, Client client, Target target, PipeSettings settings) {
  auto pipe = std::make_shared<RelayPipe<Client, Target>>(std::move(client), std::move(target),
                                                     std::move(settings));
  pipe->Start(deadlines);
}

template void StartRelayPipe(Deadlines&, PlainStream, PlainStream, PipeSettings);
template void StartRelayPipe(Deadlines&, PlainStream, TlsStream, PipeSettings);
template void StartRelayPipe(Deadlines&, TlsStream, PlainStream, PipeSettings);
template void StartRelayPipe(Deadlines&, TlsStream, TlsStream, PipeSettings);

}  // namespace orv::platform::http::detail
