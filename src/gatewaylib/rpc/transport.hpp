#pragma once
// The transport of the RPC link: a pool of connections to one address, each carrying many
// calls at once (pipelined, answers matched by message id), both directions raw deflate with
// a sync flush whenever the queue of calls runs empty.
//
//   Client client({.addr = "mgmt:9091", .conns = 4});
//   client.Start();
//   auto answer = client.CallTimeout(ToValue(request), 30s);   // Result<Value>
//   client.Stop();
//
// Byte layout of a connection: whatever the dial function writes (the worker node's
// preamble), the compression byte (1 deflated, 0 plain), then a stream of "wireRequest"
// records {ID, Request} to the server and of "wireResponse" records {ID, Response, Error} back.
//
// Errors carry the texts of the link; their kind says which kind of failure it was:
// kExhausted (the queue is full), kTimeout (no answer in time; the call stays pending and a
// late answer is dropped), kRemote (the server reported an error for this call),
// kConnectionLost (the connection ended: every call pending on it fails), kClosed (the client
// was stopped).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gatewaylib/rpc/codec.hpp"
#include "gatewaylib/rpc/value.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"
#include "platform/netconn/stream.hpp"

namespace orv::gatewaylib::rpc {

using Clock = std::chrono::steady_clock;
using DialFunc =
    std::function<Result<std::unique_ptr<platform::netconn::Connection>>(const std::string&)>;

struct ClientSettings {
  std::string addr;
  int conns = 0;             // < 1: one connection
  int pending_requests = 0;  // capacity of the shared queue; < 1: 32768
  // Calls one connection carries unanswered at once; 0: pending_requests. A connection that
  // holds this many stops taking calls from the queue until answers come.
  std::size_t max_pending_per_connection = 0;
  std::chrono::milliseconds request_timeout{0};  // of Call; <= 0: 20 s
  bool disable_compression = false;
  std::size_t max_message = kDefaultMaxMessage;  // largest answer record accepted, inflated
  // Opens a connection; empty: TCP with a 10 s connect limit and 30 s keep-alive.
  DialFunc dial;
  // Called with each new connection before use; an error closes it (and it is dialled again).
  std::function<Status(platform::netconn::Connection&)> on_connect;
  // The message id counter of each new connection starts here (tests of the wrap-around).
  std::uint64_t first_message_id = 0;
  // Where the client's failures are written; empty: nowhere.
  std::function<void(std::string_view)> log_error;
};

// Counters of one client.
struct ConnStats {
  std::uint64_t RPCCalls = 0;
  std::uint64_t RPCTime = 0;  // milliseconds, summed over answered calls
  std::uint64_t BytesWritten = 0;
  std::uint64_t BytesRead = 0;
  std::uint64_t ReadCalls = 0;
  std::uint64_t ReadErrors = 0;
  std::uint64_t WriteCalls = 0;
  std::uint64_t WriteErrors = 0;
  std::uint64_t DialCalls = 0;
  std::uint64_t DialErrors = 0;
  std::uint64_t AcceptCalls = 0;
  std::uint64_t AcceptErrors = 0;
};

// One call in flight.
class AsyncResult {
 public:
  // Waits up to `limit` for the answer; false when it did not come.
  bool Wait(std::chrono::milliseconds limit);
  // The answer of a call that is done.
  Result<Value> Take();

 private:
  friend class Client;
  friend struct ClientConnection;
  void Complete(Value response, std::optional<Error> error);

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Value response_;
  std::optional<Error> error_;
  Value request_;
  bool wants_response_ = true;
  Clock::time_point queued_;
  std::atomic<bool> abandoned_{false};  // the caller stopped waiting: not sent if still queued
};

class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Errors (kFailedPrecondition) for a client already started.
  Status Start();
  // Errors for a client not started. Calls pending end with kClosed.
  Status Stop();

  Result<Value> Call(Value request);
  Result<Value> CallTimeout(Value request, std::chrono::milliseconds limit);
  // Queued without an answer (message id 0).
  Status Send(Value request);
  Result<std::shared_ptr<AsyncResult>> CallAsync(Value request);

  ConnStats Snapshot() const;
  const ClientSettings& settings() const { return settings_; }

 private:
  friend struct ClientConnection;
  Result<std::shared_ptr<AsyncResult>> Queue(Value request, bool wants_response);
  void RunConnection(std::stop_token stop);
  void Log(const std::string& text) const;
  void Count(std::uint64_t ConnStats::*counter, std::uint64_t by = 1);

  ClientSettings settings_;
  std::size_t capacity_ = 0;
  mutable std::mutex queue_mu_;
  std::deque<std::shared_ptr<AsyncResult>> queue_;
  bool started_ = false;
  int wake_fd_ = -1;  // eventfd: the queue has calls
  int stop_fd_ = -1;  // eventfd: the client is stopping
  mutable std::mutex stats_mu_;
  ConnStats stats_;
  std::vector<std::jthread> threads_;
};

// The two wire records, registered as "rpc.wireRequest" and "rpc.wireResponse".
struct WireRequest {
  std::uint64_t ID = 0;
  Value Request;
};
ORV_RECORD(WireRequest, (ID, "ID"), (Request, "Request"));

struct WireResponse {
  std::uint64_t ID = 0;
  Value Response;
  std::string Error;
};
ORV_RECORD(WireResponse, (ID, "ID"), (Response, "Response"), (Error, "Error"));

// Registers the transport's and the dispatcher's wire records (idempotent).
void RegisterWireRecords();

}  // namespace orv::gatewaylib::rpc
