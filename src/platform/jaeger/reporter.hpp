#pragma once
// Sends finished spans out of the process, from a thread of its own: to a collector over HTTP
// when an endpoint is given (a POST of a binary-Thrift batch, "application/x-thrift", with
// basic authentication and extra headers as configured), else to an agent over UDP (compact
// Thrift "emitBatch" datagrams of at most 65000 bytes). Spans wait in a bounded queue and go
// out every flush interval, or sooner once half the queue is taken; a span that finds the
// queue full is dropped and counted, so no caller ever waits for the network.
//
//   auto reporter = Reporter::Open({.service_name = "api"}, {.agent_host_port = "jaeger:6831"});
//   (*reporter)->Report(std::move(span));
//   (*reporter)->Close();   // sends what is queued
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/jaeger/batch.hpp"

namespace orv::platform::jaeger {

inline constexpr std::size_t kMaxAgentDatagram = 65000;
inline constexpr std::string_view kDefaultAgentHostPort = "localhost:6831";

struct ReporterOptions {
  std::string agent_host_port;     // UDP "host:port"; kDefaultAgentHostPort when empty
  std::string collector_endpoint;  // HTTP URL; when set, spans go there instead of the agent
  std::string user;                // basic authentication towards the collector
  std::string password;
  std::vector<std::pair<std::string, std::string>> http_headers;
  std::size_t queue_size = 100;
  std::chrono::milliseconds flush_interval{1000};
};

class Reporter {
 public:
  // Errors: an agent address that does not resolve or a socket that cannot be opened.
  static Result<std::unique_ptr<Reporter>> Open(Process process, ReporterOptions options);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Report(Span span);
  // Sends what is queued and stops; later spans are dropped.
  void Close();
  ClientStats Stats() const;

  class Sender;

 private:
  Reporter(Process process, ReporterOptions options, std::unique_ptr<Sender> sender);
  void Loop(std::stop_token stop);
  void Flush(std::vector<Span> spans);

  const Process process_;
  const ReporterOptions options_;
  std::unique_ptr<Sender> sender_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<Span> queue_;
  ClientStats stats_;
  std::int64_t seq_no_ = 0;
  bool closed_ = false;
  std::jthread thread_;
};

}  // namespace orv::platform::jaeger
