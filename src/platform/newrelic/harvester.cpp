/*
 * Spans gather in a queue in memory, and a background thread posts them as JSON once per period.
 * Recording callers and the thread share the queue under mu_; the thread swaps it out under the
 * lock and builds and posts the payload with the lock released, so a slow post does not hold up
 * recording. Closing refuses further spans, then stops and joins the thread; the destructor does
 * the same.
 */
#include "platform/newrelic/harvester.hpp"

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::platform::newrelic {
namespace {

using record::Json;

constexpr std::chrono::seconds kPostLimit{10};

std::string TraceUrl(const std::string& host) {
  std::string base = host.empty() ? std::string(kDefaultTraceHost) : host;
  if (base.find("://") == std::string::npos) base = "https://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/trace/v1";
}

}  // namespace

std::unique_ptr<Harvester> Harvester::Start(HarvesterOptions options) {
  if (options.harvest_every <= std::chrono::milliseconds(0)) {
    options.harvest_every = std::chrono::seconds(5);
  }
  if (options.max_queued == 0) options.max_queued = 10000;
  return std::unique_ptr<Harvester>(new Harvester(std::move(options)));
}

// The thread starts inside the constructor, so thread_ is declared last: the members Loop uses are
// built before it runs.
Harvester::Harvester(HarvesterOptions options)
    : options_(std::move(options)),
      url_(TraceUrl(options_.host)),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

Harvester::~Harvester() { Close(); }

void Harvester::Record(NewRelicSpan span) {
  std::lock_guard lock(mu_);
  if (closed_ || queue_.size() >= options_.max_queued) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
}

void Harvester::Close() {
  {
    // The lock ends before the join, because the thread takes mu_ to collect the queue and could
    // not finish while it is held here.
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t Harvester::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void Harvester::Loop(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(mu_);
      // The predicate is never true, so a spurious wakeup goes back to waiting; the end of the
      // period or a stop request ends the wait.
      wake_.wait_for(lock, stop, options_.harvest_every, [] { return false; });
    }
    std::vector<NewRelicSpan> spans;
    {
      std::lock_guard lock(mu_);
      spans.swap(queue_);
    }
    if (!spans.empty()) Send(std::move(spans));
    if (stop.stop_requested()) return;
  }
}

void Harvester::Send(std::vector<NewRelicSpan> spans) const {
  Json list = Json::array();
  for (auto& span : spans) {
    Json attributes = {{"name", std::move(span.name)}, {"duration.ms", span.duration_ms}};
    // The attribute is left out, not sent empty, for a span without a parent.
    if (!span.parent_id.empty()) attributes["parent.id"] = std::move(span.parent_id);
    list.push_back({{"id", std::move(span.id)},
                    {"trace.id", std::move(span.trace_id)},
                    {"timestamp", span.timestamp_ms},
                    {"attributes", std::move(attributes)}});
  }
  Json common = {{"service.name", options_.service_name}};
  if (!options_.host_name.empty()) common["host"] = options_.host_name;
  Json payload =
      Json::array({{{"common", {{"attributes", std::move(common)}}}, {"spans", std::move(list)}}});
  curl::HttpRequest request{.method = "POST", .url = url_, .body = record::DumpJson(payload)};
  request.headers = {{"Content-Type", "application/json"},
                     {"Api-Key", options_.license_key},
                     {"Data-Format", "newrelic"},
                     {"Data-Format-Version", "1"}};
  request.timeout = kPostLimit;
  request.connect_timeout = kPostLimit;
  request.over_limit = curl::BodyOverLimit::kCut;
  request.max_body = curl::kUnreadBodyKept;
  auto answer = curl::Perform(request);
  auto entry = log::Get().WithField("prefix", "newrelic");
  if (!answer) {
    entry.WithError(answer.error().message).Error("harvest failed");
  } else if (answer->status < 200 || answer->status >= 300) {
    entry.WithField("status", std::to_string(answer->status)).Error("harvest refused");
  }
}

}  // namespace orv::platform::newrelic
