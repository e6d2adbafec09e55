#pragma once
// Reports spans to New Relic's Trace API in its "newrelic" format: every harvest period the
// spans gathered since the last one go out in one POST to https://<host>/trace/v1, the licence
// key in the "Api-Key" header. Recording never waits: spans wait in a bounded queue, and one
// that finds it full is dropped and counted. A harvest that fails is logged (without the key)
// and its spans are not sent again.
//
//   auto harvester = Harvester::Start({.license_key = key, .service_name = "gateway"});
//   harvester->Record({.id = ..., .trace_id = ..., .name = "/orders", ...});
//   harvester->Close();   // a last harvest
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform::newrelic {

inline constexpr std::string_view kDefaultTraceHost = "trace-api.newrelic.com";

struct NewRelicSpan {
  std::string id;
  std::string trace_id;
  std::string parent_id;  // empty for a transaction's own span
  std::string name;
  std::int64_t timestamp_ms = 0;  // start, milliseconds since the Unix epoch
  double duration_ms = 0;
};

struct HarvesterOptions {
  std::string license_key;
  std::string service_name;  // "service.name" of every span
  std::string host_name;     // "host" of every span
  // The ingest host ("host[:port]", spoken to over https), or a base URL with its scheme;
  // kDefaultTraceHost when empty.
  std::string host;
  std::chrono::milliseconds harvest_every{5000};
  std::size_t max_queued = 10000;
};

class Harvester {
 public:
  static std::unique_ptr<Harvester> Start(HarvesterOptions options);
  ~Harvester();
  Harvester(const Harvester&) = delete;
  Harvester& operator=(const Harvester&) = delete;

  void Record(NewRelicSpan span);
  // Harvests what is queued and stops; later spans are dropped.
  void Close();
  std::uint64_t Dropped() const;
  const std::string& url() const { return url_; }

 private:
  explicit Harvester(HarvesterOptions options);
  void Loop(std::stop_token stop);
  void Send(std::vector<NewRelicSpan> spans) const;

  const HarvesterOptions options_;
  const std::string url_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::vector<NewRelicSpan> queue_;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  std::jthread thread_;
};

}  // namespace orv::platform::newrelic
