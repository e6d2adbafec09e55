/*
 * Runs the client end of the RPC connections, with one thread per connection and one queue shared
 * by them. A caller's request becomes an AsyncResult in the queue and an eventfd wakes the
 * connection threads; one of them takes it, gives it a message id, encodes it and writes it out.
 * The answer is matched by that id in the connection's pending map, and Complete wakes the caller.
 * queue_mu_ guards the queue and its capacity, while codec state and pending calls belong to a
 * single connection thread and need no lock. Start must come before calls, and Stop joins the
 * threads before it returns.
 */
#include "gatewaylib/rpc/transport.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <unordered_map>

#include "gatewaylib/rpc/deflate.hpp"
#include "gatewaylib/rpc/records.hpp"

namespace orv::gatewaylib::rpc {

using platform::netconn::Connection;
using platform::netconn::IoState;

namespace {

constexpr int kDefaultPendingRequests = 32768;
constexpr std::chrono::seconds kDefaultRequestTimeout{20};
// Applies after a failed dial, on_connect or handshake. A connection that was serving and then
// broke is redialled at once.
constexpr std::chrono::seconds kRedialPause{1};
constexpr std::chrono::seconds kHandshakeLimit{10};
constexpr std::size_t kReadPiece = 64 * 1024;

// "30s", "1500ms": whole seconds in seconds, else milliseconds.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Adds 1 to the eventfd's counter. Several signals before a Drain merge into one, so a wake-up
// means "look at the queue", not "one call".
void Signal(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// Reading resets the counter to 0; without it poll would keep reporting the descriptor as ready.
// The descriptors are non-blocking, so draining an unsignalled one returns at once.
void Drain(int fd) {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

}  // namespace

void RegisterWireRecords() {
  // A static local is initialised once even when several threads get here together, so each Client
  // constructor can call this freely.
  static const bool done = [] {
    (void)RegisterType<WireRequest>("rpc.wireRequest");
    (void)RegisterType<WireResponse>("rpc.wireResponse");
    return true;
  }();
  (void)done;
}

bool AsyncResult::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  return cv_.wait_for(lock, limit, [&] { return done_; });
}

// Call it after Wait has returned true: before that it yields an empty Value, which looks like a
// successful answer.
Result<Value> AsyncResult::Take() {
  std::lock_guard lock(mu_);
  if (error_) return std::unexpected(*error_);
  return response_;
}

void AsyncResult::Complete(Value response, std::optional<orv::Error> error) {
  {
    std::lock_guard lock(mu_);
    // The first completion wins; a later one changes neither the answer nor the error.
    if (done_) return;
    response_ = std::move(response);
    error_ = std::move(error);
    done_ = true;
  }
  cv_.notify_all();
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {
  RegisterWireRecords();
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Client::~Client() {
  // Stop joins the threads, which poll both descriptors, so it has to run before they are closed.
  if (started_) (void)Stop();
  ::close(wake_fd_);
  ::close(stop_fd_);
}

void Client::Log(const std::string& text) const {
  if (settings_.log_error) settings_.log_error(text);
}

void Client::Count(std::uint64_t ConnStats::*counter, std::uint64_t by) {
  std::lock_guard lock(stats_mu_);
  stats_.*counter += by;
}

ConnStats Client::Snapshot() const {
  std::lock_guard lock(stats_mu_);
  return stats_;
}

Status Client::Start() {
  if (started_) {
    return Fail(
        "gorpc.Client: the given client is already started. Call Client.Stop() before calling "
        "Client.Start() again!",
        ErrorKind::kFailedPrecondition);
  }
  // The defaults are settled before the threads start, because the threads read settings_ without
  // a lock. The per-connection cap comes after pending_requests, from which it is derived: with
  // both unset it becomes 32768.
  if (settings_.pending_requests < 1) settings_.pending_requests = kDefaultPendingRequests;
  if (settings_.request_timeout.count() <= 0) settings_.request_timeout = kDefaultRequestTimeout;
  if (settings_.conns < 1) settings_.conns = 1;
  if (settings_.max_pending_per_connection == 0) {
    settings_.max_pending_per_connection = static_cast<std::size_t>(settings_.pending_requests);
  }
  if (!settings_.dial) {
    settings_.dial = [](const std::string& addr) {
      return platform::netconn::Dial(addr, platform::netconn::DialOptions{});
    };
  }
  // Stop leaves this eventfd signalled. Without the drain, connections of a restarted client would
  // end at their first poll.
  Drain(stop_fd_);
  {
    std::lock_guard lock(queue_mu_);
    capacity_ = static_cast<std::size_t>(settings_.pending_requests);
    started_ = true;
  }
  for (int i = 0; i < settings_.conns; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { RunConnection(stop); });
  }
  return {};
}

Status Client::Stop() {
  if (!started_) {
    return Fail("gorpc.Client: the client must be started before stopping it",
                ErrorKind::kFailedPrecondition);
  }
  std::deque<std::shared_ptr<AsyncResult>> left;
  {
    std::lock_guard lock(queue_mu_);
    // With the capacity at 0 no call can enter the queue after the swap, so none is left behind
    // without an answer.
    capacity_ = 0;
    left.swap(queue_);
  }
  // The stop request must precede the signal: a thread woken by the eventfd leaves Serve and then
  // checks the token, and would dial again if it were not yet set.
  for (auto& t : threads_) t.request_stop();
  Signal(stop_fd_);
  // Destroying the jthreads joins them. Each fails its own pending calls on the way out, so just
  // the calls that were still queued remain for the loop below.
  threads_.clear();
  for (auto& r : left) {
    r->Complete({},
                orv::Error(fmt::format("gorpc.Client: [{}]. The client is stopped", settings_.addr),
                           ErrorKind::kClosed));
  }
  std::lock_guard lock(queue_mu_);
  started_ = false;
  return {};
}

Result<std::shared_ptr<AsyncResult>> Client::Queue(Value request, bool wants_response) {
  auto r = std::make_shared<AsyncResult>();
  r->request_ = std::move(request);
  r->wants_response_ = wants_response;
  r->queued_ = Clock::now();
  {
    std::lock_guard lock(queue_mu_);
    // Capacity is 0 before Start and after Stop, so calls made then fail with this same overflow
    // error.
    if (queue_.size() >= capacity_) {
      auto text = fmt::format(
          "gorpc.Client: [{}]. Requests' queue with size={} is overflown. Try increasing "
          "Client.PendingRequests value",
          settings_.addr, capacity_);
      // The log callback runs while queue_mu_ is held, so it must not queue calls on this client.
      Log(text);
      return Fail(text, ErrorKind::kExhausted);
    }
    queue_.push_back(r);
  }
  Signal(wake_fd_);
  return r;
}

Result<Value> Client::Call(Value request) {
  return CallTimeout(std::move(request), settings_.request_timeout.count() > 0
                                             ? settings_.request_timeout
                                             : kDefaultRequestTimeout);
}

Result<Value> Client::CallTimeout(Value request, std::chrono::milliseconds limit) {
  auto r = Queue(std::move(request), true);
  if (!r) return std::unexpected(r.error());
  // On a timeout the call is only marked. If still queued, TakeCalls drops it; if already sent, it
  // keeps its place in pending until the answer comes or the connection ends.
  if (!(*r)->Wait(limit)) {
    (*r)->abandoned_ = true;
    auto text = fmt::format("gorpc.Client: [{}]. Cannot obtain response during timeout={}",
                            settings_.addr, DurationText(limit));
    Log(text);
    return Fail(text, ErrorKind::kTimeout);
  }
  return (*r)->Take();
}

// Success means queued, not sent: the AsyncResult is dropped here, so a later encoding failure
// shows up in the log alone.
Status Client::Send(Value request) {
  auto r = Queue(std::move(request), false);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::shared_ptr<AsyncResult>> Client::CallAsync(Value request) {
  return Queue(std::move(request), true);
}

// One connection's life: its pending calls, its codec state, its buffers.
struct ClientConnection {
  Client& client;
  Connection& conn;
  std::stop_token stop;
  bool compress;
  std::unordered_map<std::uint64_t, std::shared_ptr<AsyncResult>> pending;
  std::uint64_t next_id = 0;
  Encoder encoder;
  Decoder decoder;
  DeflateWriter deflater;
  InflateReader inflater;
  // Requests pass through two buffers: plain holds encoded records, out holds bytes ready for the
  // connection, and out_at marks how far out has been written.
  std::string plain;
  std::string out;
  std::size_t out_at = 0;

  const std::string& addr() const { return client.settings_.addr; }
  std::size_t cap() const { return client.settings_.max_pending_per_connection; }

  orv::Error Broken(std::string text) {
    return orv::Error(std::move(text), ErrorKind::kConnectionLost);
  }

  // Moves calls from the shared queue onto this connection, up to its cap.
  void TakeCalls() {
    // Returning before the drain leaves the wake signal up for connections that still have room.
    if (pending.size() >= cap()) return;
    // Drained before the queue is read: a call added afterwards signals again, whereas draining
    // last could swallow its signal.
    Drain(client.wake_fd_);
    bool more = false;
    std::vector<std::shared_ptr<AsyncResult>> taken;
    {
      std::lock_guard lock(client.queue_mu_);
      while (!client.queue_.empty() && pending.size() + taken.size() < cap()) {
        taken.push_back(std::move(client.queue_.front()));
        client.queue_.pop_front();
      }
      more = !client.queue_.empty();
    }
    if (more) Signal(client.wake_fd_);  // for the other connections
    for (auto& r : taken) {
      if (r->abandoned_) continue;
      std::uint64_t id = 0;
      if (r->wants_response_) {
        // After the largest 64-bit value the counter wraps to 0 and becomes 1; if 1 is still
        // pending the loop goes on to 2.
        do {
          ++next_id;
          if (next_id == 0) next_id = 1;  // 0 marks calls sent without an answer
        } while (pending.contains(next_id));
        id = next_id;
      }
      WireRequest wire{id, std::move(r->request_)};
      r->request_ = Value();
      // A request that cannot be encoded fails alone. It is not entered in pending, and the
      // connection carries on.
      if (auto ok = encoder.Encode(ToValue(wire), plain); !ok) {
        auto text = fmt::format("gorpc.Client: [{}]. Cannot send request to wire: [{}]", addr(),
                                ok.error().message);
        client.Log(text);
        r->Complete({}, orv::Error(text, ErrorKind::kInvalidArgument));
        continue;
      }
      if (id != 0) pending.emplace(id, std::move(r));
    }
  }

  Status Flush() {
    if (!plain.empty()) {
      if (compress) {
        // The requests gathered in one round are compressed together and flushed once, so the
        // server can decode them without waiting for later data.
        if (auto ok = deflater.WriteFlushed(plain, out); !ok) return ok;
      } else {
        out += plain;
      }
      plain.clear();
    }
    return {};
  }

  // Writes what it can; kWantRead/kWantWrite tell what to wait for.
  Result<IoState> Write() {
    while (out_at < out.size()) {
      auto r = conn.Write(out.data() + out_at, out.size() - out_at);
      client.Count(&ConnStats::WriteCalls);
      if (r.state == IoState::kOk) {
        out_at += r.n;
        client.Count(&ConnStats::BytesWritten, r.n);
        continue;
      }
      // out_at keeps its place, so the next round resumes there: with 60 of 100 bytes written, the
      // remaining 40 follow.
      if (r.state == IoState::kWantRead || r.state == IoState::kWantWrite) return r.state;
      client.Count(&ConnStats::WriteErrors);
      return std::unexpected(
          Broken(fmt::format("gorpc.Client: [{}]. Cannot flush requests to underlying stream: [{}]",
                             addr(), r.state == IoState::kEof ? "connection closed" : r.error)));
    }
    out.clear();
    out_at = 0;
    return IoState::kOk;
  }

  Status Answer(const Value& message) {
    WireResponse wire;
    if (auto ok = FromValue(message, wire, "wireResponse"); !ok) {
      return std::unexpected(Broken(fmt::format("gorpc.Client: [{}]. Cannot decode response: [{}]",
                                                addr(), ok.error().message)));
    }
    auto it = pending.find(wire.ID);
    // An id that matches no pending call ends the whole connection. Timed-out calls stay in
    // pending, so their late answers do not land here.
    if (it == pending.end()) {
      return std::unexpected(Broken(fmt::format(
          "gorpc.Client: [{}]. Unexpected msgID=[{}] obtained from server", addr(), wire.ID)));
    }
    auto r = std::move(it->second);
    pending.erase(it);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->queued_).count();
    // Error answers count as well, and the time runs from queueing, so it includes the wait in the
    // queue.
    client.Count(&ConnStats::RPCCalls);
    client.Count(&ConnStats::RPCTime, static_cast<std::uint64_t>(elapsed));
    if (!wire.Error.empty()) {
      r->Complete(
          {}, orv::Error(fmt::format("gorpc.Client: [{}]. Server error: [{}]", addr(), wire.Error),
                         ErrorKind::kRemote));
    } else {
      r->Complete(std::move(wire.Response), std::nullopt);
    }
    return {};
  }

  Status Received(std::string_view plain_bytes) {
    decoder.Feed(plain_bytes);
    while (true) {
      auto message = decoder.Next();
      if (!message) {
        return std::unexpected(Broken(fmt::format(
            "gorpc.Client: [{}]. Cannot decode response: [{}]", addr(), message.error().message)));
      }
      // No complete record is left. The decoder keeps a partial one until the next bytes arrive,
      // and one read may have held several records.
      if (!*message) return {};
      if (auto ok = Answer(**message); !ok) return ok;
    }
  }

  // Reads what is there; kWantRead/kWantWrite tell what to wait for.
  Result<IoState> Read() {
    char piece[kReadPiece];
    while (true) {
      auto r = conn.Read(piece, sizeof piece);
      client.Count(&ConnStats::ReadCalls);
      if (r.state == IoState::kWantRead || r.state == IoState::kWantWrite) return r.state;
      // A close by the server counts as a failure too, even when no call is pending.
      if (r.state != IoState::kOk) {
        client.Count(&ConnStats::ReadErrors);
        return std::unexpected(
            Broken(fmt::format("gorpc.Client: [{}]. Cannot decode response: [{}]", addr(),
                               r.state == IoState::kEof ? "unexpected EOF" : r.error)));
      }
      client.Count(&ConnStats::BytesRead, r.n);
      std::string_view bytes(piece, r.n);
      Status ok = compress ? inflater.Feed(bytes, [&](std::string_view p) { return Received(p); })
                           : Received(bytes);
      if (!ok) {
        // Errors from Received already carry the full text and this kind; errors from the inflater
        // do not, and are wrapped below.
        if (ok.error().kind == ErrorKind::kConnectionLost) return std::unexpected(ok.error());
        return std::unexpected(Broken(fmt::format(
            "gorpc.Client: [{}]. Cannot decode response: [{}]", addr(), ok.error().message)));
      }
    }
  }

  // Every call on the connection is abandoned by its caller: the server answers nothing.
  bool Stalled() const {
    // With a cap of 2, two timed-out calls make the connection stalled, while one call still being
    // waited for keeps it open.
    if (pending.size() < cap()) return false;
    for (const auto& [id, r] : pending) {
      if (!r->abandoned_) return false;
    }
    return true;
  }

  // Runs until the connection fails (its error) or the client stops (no error).
  std::optional<orv::Error> Serve() {
    while (true) {
      TakeCalls();
      if (auto ok = Flush(); !ok) return ok.error();
      auto wrote = Write();
      if (!wrote) return wrote.error();
      auto read = Read();
      if (!read) return read.error();
      if (Stalled()) {
        return Broken(fmt::format(
            "gorpc.Client: [{}]. The server didn't return {} responses yet. Closing server "
            "connection in order to prevent client resource leaks",
            addr(), pending.size()));
      }
      short events = POLLIN;
      // Reading may need the socket to be writable and writing may need it readable, so both
      // results count; POLLIN is watched in any case.
      if (*wrote == IoState::kWantWrite || *read == IoState::kWantWrite) events |= POLLOUT;
      pollfd fds[3] = {
          {conn.fd(), events, 0}, {client.stop_fd_, POLLIN, 0}, {client.wake_fd_, POLLIN, 0}};
      bool room = pending.size() < cap();
      // The wake descriptor is last so that a count of 2 leaves it out. A full connection would
      // otherwise spin on queued calls it cannot take. It wakes each second instead, because a
      // caller giving up signals no descriptor and Stalled must be asked again.
      int rc = ::poll(fds, room ? 3 : 2, room ? -1 : 1000);
      if (rc < 0 && errno != EINTR) return Broken("gorpc.Client: poll failed");
      if (stop.stop_requested() || (fds[1].revents & POLLIN)) return std::nullopt;
    }
  }
};

void Client::RunConnection(std::stop_token stop) {
  auto pause = [&] {
    // Waiting on the stop descriptor lets Stop cut the pause short.
    pollfd p{stop_fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kRedialPause).count()));
  };
  while (!stop.stop_requested()) {
    Count(&ConnStats::DialCalls);
    auto conn = settings_.dial(settings_.addr);
    if (!conn) {
      Count(&ConnStats::DialErrors);
      Log(fmt::format("gorpc.Client: [{}]. Cannot establish rpc connection: [{}]", settings_.addr,
                      conn.error().message));
      pause();
      continue;
    }
    // Runs before the compression byte is sent, so whatever it writes comes first on the wire.
    if (settings_.on_connect) {
      if (auto ok = settings_.on_connect(**conn); !ok) {
        Log(fmt::format("gorpc.Client: [{}]. OnConnect error: [{}]", settings_.addr,
                        ok.error().message));
        pause();
        continue;
      }
    }
    char flag = settings_.disable_compression ? 0 : 1;
    if (auto ok = (*conn)->WriteAll(std::string_view(&flag, 1), kHandshakeLimit); !ok) {
      Log(fmt::format("gorpc.Client: [{}]. Error when writing handshake to server: [{}]",
                      settings_.addr, ok.error().message));
      pause();
      continue;
    }
    // Built anew for each dial, so codec state, buffers and message ids do not carry over from a
    // broken connection.
    ClientConnection c{*this, **conn, stop, !settings_.disable_compression};
    c.next_id = settings_.first_message_id;
    c.decoder = Decoder(settings_.max_message);
    std::optional<orv::Error> ended = c.Serve();
    (*conn)->Shutdown();
    orv::Error error = ended.value_or(
        orv::Error(fmt::format("gorpc.Client: [{}]. The client is stopped", settings_.addr),
                   ErrorKind::kClosed));
    if (ended) Log(ended->message);
    // Calls already taken by this connection fail and are not queued again; those still in the
    // shared queue wait for a working connection.
    for (auto& [id, r] : c.pending) r->Complete({}, error);
  }
}

}  // namespace orv::gatewaylib::rpc
