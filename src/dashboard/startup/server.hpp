#pragma once
// The server's start after the configuration is loaded: the rest of the process-wide set-up in
// its fixed order (the gateway library's package state, the store, with the random source tried,
// the dashboard's page templates and the portal's page and e-mail templates parsed meanwhile on a
// thread of their own; the store's indexes, built on another while the rest of the start goes on
// and in place before Prepare returns; the Redis connections, the developer session, the e-mail
// backend, event listeners, file types, the error-reporting hook, the audit log), the listener, the
// background tasks, instrumentation, the routes, and serving. The GraphQL engine of the
// embedded schema is made once Prepare is done, on a thread of its own: only the requests of
// "/graphql" wait for it.
//
//   auto dashboard = Dashboard::Prepare({.dev = false, .speed = false});  // binds the port
//   (*dashboard)->Serve();                                                // until Stop
//
// The set-up fills process-wide holders (config::Global, RedisConn and its siblings, Store,
// the page templates, EmailHandler, ...): one prepared Dashboard per process at a time.
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::startup {

// The kinds of the errors of Dashboard::Prepare, one for each way the start can end.
// A set-up step failed; the message is the fatal log line.
inline constexpr ErrorKind kInitializeFailed = ErrorKind::kFailedPrecondition;
// The TLS certificate or key could not be loaded.
inline constexpr ErrorKind kLoadKeysFailed = ErrorKind::kInvalidArgument;
// The listener could not be created (the port is taken, the address is wrong).
inline constexpr ErrorKind kListenFailed = ErrorKind::kUnavailable;
inline constexpr std::string_view kMongoConnectFailed =
    "Couldn't establish a connection with Mongo: ";

struct StartFlags {
  bool dev = false;    // developer mode: templates and web client from home_dir
  bool speed = false;  // log every request with its duration
};

class Dashboard {
 public:
  // Prepares every process-wide object, creates the listener and builds the routes. Errors
  // carry the kind kInitializeFailed, kLoadKeysFailed or kListenFailed.
  static Result<std::unique_ptr<Dashboard>> Prepare(const StartFlags& flags);
  ~Dashboard();

  int Port() const;
  // Serves until Stop (Ok) or until the listener fails (the error).
  Status Serve();
  void Stop();

 private:
  struct Impl;
  explicit Dashboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole life of the server process once the configuration is loaded; the exit status.
// SIGTERM or SIGINT stops the server in order (status 0).
int Start(const StartFlags& flags);

}  // namespace orv::dashboard::startup
