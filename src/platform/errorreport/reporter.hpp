#pragma once
// Sends error reports to an error-reporting service in the background.
//
//   auto reporter = Reporter::Create(conf.SentryCode);   // an error for a malformed DSN
//   (*reporter)->Send({.level = "error", .message = "...", .unix_ns = ...});
//
// Send never waits for the network: reports wait in a bounded queue and one thread of the
// reporter posts them one at a time, each within a time limit. When the queue is full the
// report is dropped and counted. Failed posts are counted, not retried and not logged (the
// reporter usually serves the logger itself).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/errors/error.hpp"
#include "platform/errorreport/dsn.hpp"
#include "platform/errorreport/event.hpp"

namespace orv::platform::errorreport {

struct ReporterOptions {
  std::size_t max_pending = 256;
  std::chrono::milliseconds post_timeout{5000};  // the whole post, connecting included
  std::string server_name;                       // the host named in reports; may be empty
};

class Reporter {
 public:
  static Result<std::unique_ptr<Reporter>> Create(std::string_view dsn,
                                                  ReporterOptions options = {});
  // Reports not yet posted are discarded; a post under way ends within its time limit.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Send(Report report);

  std::chrono::milliseconds PostTimeout() const { return options_.post_timeout; }
  std::uint64_t DroppedCount() const;
  std::uint64_t FailedCount() const;
  // Waits up to `limit` until every report sent so far has been posted or has failed.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  Reporter(Dsn dsn, ReporterOptions options);
  void Run(std::stop_token stop);
  void Post(const Report& report);

  const Dsn dsn_;
  const ReporterOptions options_;
  const std::string store_url_;
  const std::string auth_header_;

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Report> pending_;
  bool posting_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t failed_ = 0;
  std::jthread worker_;
};

}  // namespace orv::platform::errorreport
