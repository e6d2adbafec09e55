#pragma once
// A TCP listener whose connections are relayed, bytes both ways, to a target chosen for each
// connection: plain, or TLS ended here (the target chosen by the name the client asked for).
// A connection's PROXY protocol header (when the listener reads them) and its TLS handshake
// must both be done within the handshake limit; only then is the route asked, so a slow
// client holds nothing the route guards.
//
//   auto relay = RelayServer::Listen("", 9000, {}, tls_or_nullopt);
//   (*relay)->Serve([](const RelayClient& c) -> Result<RelayTarget> { ... });  // until Stop
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/tls/tls.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::platform::http {

// What is known of a client connection when its target is chosen.
struct RelayClient {
  bool tls = false;
  std::string server_name;   // asked for in the TLS handshake; empty when none
  std::string remote_addr;   // "ip:port" of the peer
  std::string local_addr;    // "ip:port" it connected to
  std::string proxy_source;  // the client a PROXY protocol header named, if any
};

// What a connection's bytes may pass through on their way: each piece read from the client
// (from_client) or from the target (from_target) is handed to the hook, and what it returns is
// written on instead (nothing: nothing is written); an error ends the connection.
using RelayHook = std::function<Result<std::string>(std::string_view piece)>;
struct RelayHooks {
  RelayHook from_client;
  RelayHook from_target;
};

struct RelayTarget {
  std::string host;
  int port = 0;
  std::optional<UpstreamTls> tls;  // set: the target is reached over TLS
  std::shared_ptr<const RelayHooks> hooks;  // none: bytes go as they come
};

// A connection's byte counts: bytes read from the client (in) and from the target (out).
enum class RelayState { kActive = 0, kOpen = 1, kClosed = 2 };
struct RelayStat {
  RelayState state = RelayState::kOpen;
  std::int64_t bytes_in = 0;
  std::int64_t bytes_out = 0;
};

// Why a relayed connection ended: the first of its two ways to stop (both sockets are then
// closed, which ends the other).
struct RelayEnd {
  enum class Cause {
    kEndOfStream,  // the side read from closed its stream
    kReadFailed,   // reading failed, or waited longer than the read limit
    kWriteFailed,  // writing failed, or waited longer than the write limit
    kHookFailed,   // the hook refused a piece
    kStopped,      // the server ended
  };
  Cause cause = Cause::kEndOfStream;
  bool from_client = true;  // the way that stopped: client to target, or target to client
  std::string why;          // the error's text (empty at the end of a stream)
};

// The target of a client, or why it has none (the connection is then closed).
using RelayRoute = std::function<Result<RelayTarget>(const RelayClient&)>;
// A route that may answer from another thread (one that waits on a lookup, say): it calls
// `done` exactly once, from any thread, and must not throw; the connection goes on on its own
// I/O thread. A connection still waiting when the server ends is closed once its answer comes
// (the answer is dropped).
using RelayRouteDone = std::function<void(Result<RelayTarget>)>;
using RelayRouteLater = std::function<void(const RelayClient&, RelayRouteDone done)>;

struct RelayOptions {
  std::size_t io_threads = 1;
  bool proxy_protocol = false;  // every connection begins with a PROXY protocol header
  std::chrono::seconds handshake_timeout{10};
  std::chrono::seconds dial_timeout{30};
  // Told why a connection was closed before it was relayed (no route, a failed handshake or
  // dial), on the connection's I/O thread.
  std::function<void(const RelayClient&, const Error&)> on_refused;
  // Each read, and each write, of a relayed connection waits at most this long (kept to within
  // a quarter second); zero: no limit.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  // Told how a relayed connection ended, on its I/O thread.
  std::function<void(const RelayClient&, const RelayEnd&)> on_end;
  // Set: every connection reports kOpen (no bytes) when it is accepted, kActive with the bytes
  // since its last report every stat_interval while it is relayed, and kClosed with the rest
  // when it ends (also when it is refused); on its I/O thread.
  std::function<void(const RelayClient&, const RelayStat&)> on_stat;
  std::chrono::milliseconds stat_interval{1000};
};

class RelayServer {
 public:
  // Binds and listens at once. With `tls`, clients speak TLS and the relay ends it.
  static Result<std::unique_ptr<RelayServer>> Listen(const std::string& host, int port,
                                                     RelayOptions options,
                                                     std::optional<TlsOptions> tls);
  // The same over a listening socket taken over from the process before.
  static Result<std::unique_ptr<RelayServer>> Adopt(int descriptor, RelayOptions options,
                                                    std::optional<TlsOptions> tls);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int Port() const;
  // The listening socket, for handing it to a successor process.
  int ListenerDescriptor();
  // Relays every accepted connection until Stop (then Ok) or until accepting fails. Once.
  Status Serve(RelayRoute route);
  Status Serve(RelayRouteLater route);
  // Stops accepting and ends Serve; relayed connections end with the server. Any thread.
  void Stop();
  // Stops accepting only: relayed connections go on (until Stop). Any thread.
  void StopAccepting();

  struct Impl;  // the implementation's own

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::platform::http
