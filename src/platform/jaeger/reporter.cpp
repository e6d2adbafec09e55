/*
 * Collects spans from calling threads in a bounded queue and sends them in batches from one
 * background thread. Report only appends or drops; Loop takes the whole queue at each wake-up, and
 * Flush passes it to the sender chosen in Open, either UDP datagrams to an agent or an HTTP post
 * to a collector. One mutex guards the queue, the counters and the closed flag, and it is released
 * while a batch is sent. Close stops the thread after what is queued has been handed to the
 * sender.
 */
#include "platform/jaeger/reporter.hpp"

#include "lib/log/logger.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/statsd/udp_sender.hpp"

namespace orv::platform::jaeger {

// Where a batch goes: one call per batch, the result logged by the reporter.
class Reporter::Sender {
 public:
  virtual ~Sender() = default;
  // Sends the spans, split as the transport needs; the number of spans that could not be
  // sent because they were too large on their own.
  virtual Status Send(std::vector<Span>& spans, Batch& shell, std::int64_t& too_large) = 0;
};

namespace {

// The reporter's thread waits for the post, and Close waits for that thread, so a longer limit can
// also lengthen shutdown.
constexpr std::chrono::seconds kPostLimit{5};

log::Entry ReporterLog() { return log::Get().WithField("prefix", "jaeger"); }

class AgentSender final : public Reporter::Sender {
 public:
  explicit AgentSender(statsd::UdpSender socket) : socket_(std::move(socket)) {}

  Status Send(std::vector<Span>& spans, Batch& shell, std::int64_t& too_large) override {
    // Datagrams are filled span by span up to the agent's limit; the batch's own frame (the
    // process, the counters, the envelope) is measured once.
    const std::size_t frame = EncodeAgentBatch(shell, 0).size() + 16;
    std::vector<Span> part;
    // The frame was measured without spans and with call number 0. Larger numbers and longer lists
    // take more bytes in the compact protocol, and the 16 added leave room for that growth.
    std::size_t used = frame;
    auto emit = [&] {
      if (part.empty()) return;
      shell.spans = std::move(part);
      socket_.Send(EncodeAgentBatch(shell, ++seqid_));
      // A moved-from vector has no specified content, so it is emptied before it is filled again.
      part.clear();
      used = frame;
    };
    for (auto& span : spans) {
      const std::size_t size = AgentSpanSize(span);
      // Checked against an otherwise empty datagram. Say the limit were 1000 and the frame 100: a
      // span of 950 is counted and skipped, while after one of 500 (used 600) a span of 600 first
      // sends the part, then starts the next at 700.
      if (frame + size > kMaxAgentDatagram) {
        ++too_large;
        continue;
      }
      if (used + size > kMaxAgentDatagram) emit();
      used += size;
      part.push_back(std::move(span));
    }
    emit();
    return Ok();
  }

 private:
  statsd::UdpSender socket_;
  std::int32_t seqid_ = 0;
};

class CollectorSender final : public Reporter::Sender {
 public:
  explicit CollectorSender(const ReporterOptions& options) : options_(options) {}

  // One post carries the whole batch and no span is measured, so the count of too large ones stays
  // as it was.
  Status Send(std::vector<Span>& spans, Batch& shell, std::int64_t&) override {
    shell.spans = std::move(spans);
    curl::HttpRequest request{
        .method = "POST", .url = options_.collector_endpoint, .body = EncodeCollectorBatch(shell)};
    request.headers.push_back({"Content-Type", "application/x-thrift"});
    for (const auto& header : options_.http_headers) request.headers.push_back(header);
    request.basic_user = options_.user;
    request.basic_password = options_.password;
    request.timeout = kPostLimit;
    request.connect_timeout = kPostLimit;
    request.over_limit = curl::BodyOverLimit::kCut;
    request.max_body = curl::kUnreadBodyKept;
    auto answer = curl::Perform(request);
    if (!answer) return std::unexpected(answer.error());
    // Any 2xx counts as delivered: 202 passes, while a 302 that reaches this point is an error.
    if (answer->status < 200 || answer->status >= 300) {
      return Fail("the collector answered " + answer->status_text, ErrorKind::kRemote);
    }
    return Ok();
  }

 private:
  // A copy, since Open moves its own options into the Reporter once the sender is made.
  const ReporterOptions options_;
};

}  // namespace

Result<std::unique_ptr<Reporter>> Reporter::Open(Process process, ReporterOptions options) {
  // With a limit of 0 Report would drop every span, and with an interval of 0 Loop would spin
  // without pause.
  if (options.queue_size == 0) options.queue_size = 100;
  if (options.flush_interval <= std::chrono::milliseconds(0)) {
    options.flush_interval = std::chrono::seconds(1);
  }
  std::unique_ptr<Sender> sender;
  // A collector endpoint wins over an agent address when both are set.
  if (!options.collector_endpoint.empty()) {
    sender = std::make_unique<CollectorSender>(options);
  } else {
    if (options.agent_host_port.empty()) options.agent_host_port = kDefaultAgentHostPort;
    auto socket = statsd::UdpSender::Open(options.agent_host_port);
    if (!socket) return std::unexpected(socket.error());
    sender = std::make_unique<AgentSender>(std::move(*socket));
  }
  return std::unique_ptr<Reporter>(
      new Reporter(std::move(process), std::move(options), std::move(sender)));
}

// The thread enters Loop at once. Members are initialized in the order they are declared, so
// whatever Loop uses has to be declared before thread_.
Reporter::Reporter(Process process, ReporterOptions options, std::unique_ptr<Sender> sender)
    : process_(std::move(process)),
      options_(std::move(options)),
      sender_(std::move(sender)),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

Reporter::~Reporter() { Close(); }

void Reporter::Report(Span span) {
  std::lock_guard lock(mu_);
  // The new span is the one dropped, and the caller does not wait for room. Spans reported after
  // Close land in the same counter.
  if (closed_ || queue_.size() >= options_.queue_size) {
    ++stats_.full_queue_dropped_spans;
    return;
  }
  queue_.push_back(std::move(span));
  // Wakes the sender early at half full, with a limit of 100 at the 50th span. Loop waits on the
  // same condition, so the two must change together.
  if (queue_.size() * 2 >= options_.queue_size) wake_.notify_one();
}

void Reporter::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // closed_ is already set, so no span can slip in behind the final drain. The lock is released
  // before the join because Loop needs it to finish.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

ClientStats Reporter::Stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void Reporter::Loop(std::stop_token stop) {
  while (true) {
    std::vector<Span> spans;
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, options_.flush_interval,
                     [&] { return queue_.size() * 2 >= options_.queue_size; });
      // Whatever ended the wait (the interval, a half-full queue or a stop), everything queued is
      // taken, and Report goes on with an empty queue.
      spans.swap(queue_);
    }
    if (!spans.empty()) Flush(std::move(spans));
    if (stop.stop_requested()) {
      // Spans may have been queued while the last batch was being sent. The loop ends only when
      // none are left, and after a stop the wait above returns at once.
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
    }
  }
}

void Reporter::Flush(std::vector<Span> spans) {
  Batch shell{.process = process_};
  // Counted now, because the sender moves the spans out.
  const std::size_t count = spans.size();
  std::int64_t too_large = 0;
  {
    std::lock_guard lock(mu_);
    shell.seq_no = ++seq_no_;
    // The counters as they stand before this send; what this batch loses is told with the next
    // one. All datagrams cut from one flush carry the same sequence number.
    shell.stats = stats_;
  }
  Status sent = sender_->Send(spans, shell, too_large);
  std::lock_guard lock(mu_);
  stats_.too_large_dropped_spans += too_large;
  if (!sent) {
    // Only the collector sender returns an error, and it posts the batch as a whole, so every span
    // in it counts as failed.
    stats_.failed_to_emit_spans += static_cast<std::int64_t>(count);
    ReporterLog().WithError(sent.error().message).Error("error reporting Jaeger span");
  }
}

}  // namespace orv::platform::jaeger
