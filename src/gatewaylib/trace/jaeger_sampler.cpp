/*
 * Decides whether a new trace is recorded and gives the tags that say which rule decided.
 * MakeJaegerSampler picks a sampler by the configured type; the remote one starts a thread that
 * fetches a strategy, has FromStrategy build a sampler from it and swaps that in while callers go
 * on asking. The per-operation sampler joins a probability by trace id with a leaky bucket as the
 * floor. Buckets and the operation table each have a mutex, and the remote sampler's current
 * strategy is an atomic pointer, so IsSampled can be called from several threads.
 */
#include "gatewaylib/trace/jaeger_sampler.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fmt/format.h"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::trace {
namespace {

using platform::jaeger::Tag;
using record::Json;

constexpr std::string_view kDefaultSamplingServer = "http://127.0.0.1:5778/sampling";
constexpr std::chrono::minutes kDefaultRefresh{1};
constexpr int kDefaultMaxOperations = 2000;
constexpr double kDefaultInitialRate = 0.001;
// Limits both the connecting and the whole request, and so how long a fetch under way can keep
// Close waiting.
constexpr std::chrono::seconds kSamplingFetchLimit{5};

// The param's key is overwritten here, which is why callers pass it empty.
std::vector<Tag> SamplerTags(std::string type, Tag param) {
  std::vector<Tag> tags{Tag::String("sampler.type", std::move(type))};
  param.key = "sampler.param";
  tags.push_back(std::move(param));
  return tags;
}

class ConstSampler final : public JaegerSampler {
 public:
  explicit ConstSampler(bool decision) : decision_(decision) {}
  SamplingDecision IsSampled(std::uint64_t, const std::string&) override {
    return {decision_, SamplerTags("const", Tag::Bool("", decision_))};
  }

 private:
  bool decision_;
};

// A trace is sampled when its id (63 bits of it) lies below the rate's share of the range.
class ProbabilisticSampler final : public JaegerSampler {
 public:
  // The boundary is the rate's share of the 63-bit range: 0.5 gives 2^62, so about half of evenly
  // spread ids lie below it. Rate 0 gives 0, which no id is below; rate 1 gives 2^63, as kMaxId
  // rounds up when made a double, and every masked id is below that. The rate has to be from 0 to
  // 1.
  explicit ProbabilisticSampler(double rate)
      : rate_(rate), boundary_(static_cast<std::uint64_t>(kMaxId * rate)) {}
  SamplingDecision IsSampled(std::uint64_t trace_id_low, const std::string&) override {
    return {boundary_ > (trace_id_low & kMaxId),
            SamplerTags("probabilistic", Tag::Double("", rate_))};
  }
  double rate() const { return rate_; }

 private:
  static constexpr std::uint64_t kMaxId = ~(std::uint64_t{1} << 63);
  double rate_;
  std::uint64_t boundary_;
};

// Credits fill at `per_second` up to `max_balance`; each sampled trace spends one.
class LeakyBucket {
 public:
  LeakyBucket(double per_second, double max_balance)
      : per_second_(per_second),
        max_balance_(max_balance),
        balance_(max_balance),
        last_(std::chrono::steady_clock::now()) {}
  bool Take() {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    // Credits are worked out from the time since the last call, so no timer is needed. The bucket
    // starts full: at 2 a second and a maximum of 2, two calls pass at once, a third is refused,
    // and half a second later one more passes.
    balance_ = std::min(
        max_balance_, balance_ + std::chrono::duration<double>(now - last_).count() * per_second_);
    last_ = now;
    if (balance_ < 1) return false;
    balance_ -= 1;
    return true;
  }

 private:
  std::mutex mu_;
  const double per_second_;
  const double max_balance_;
  double balance_;
  std::chrono::steady_clock::time_point last_;
};

class RateLimitingSampler final : public JaegerSampler {
 public:
  // The bucket holds at least one credit, or a rate below 1 could never pay for a trace: 0.5 a
  // second gives one every two seconds.
  explicit RateLimitingSampler(double per_second)
      : per_second_(per_second), bucket_(per_second, std::max(per_second, 1.0)) {}
  SamplingDecision IsSampled(std::uint64_t, const std::string&) override {
    return {bucket_.Take(), SamplerTags("ratelimiting", Tag::Double("", per_second_))};
  }

 private:
  double per_second_;
  LeakyBucket bucket_;
};

// One operation of a per-operation strategy: its rate, and at least `lower_bound` traces a
// second whatever the rate says.
class GuaranteedThroughputSampler {
 public:
  GuaranteedThroughputSampler(double rate, double lower_bound)
      : probabilistic_(rate), lower_bound_(lower_bound, 1.0) {}
  SamplingDecision IsSampled(std::uint64_t trace_id_low, const std::string& operation) {
    auto decision = probabilistic_.IsSampled(trace_id_low, operation);
    // A trace the rate takes spends no credit; the bucket is asked only about those it declines.
    // Their tags say "lowerbound" but still carry the rate.
    if (decision.sampled) return decision;
    return {lower_bound_.Take(), SamplerTags("lowerbound", Tag::Double("", probabilistic_.rate()))};
  }

 private:
  ProbabilisticSampler probabilistic_;
  LeakyBucket lower_bound_;
};

class PerOperationSampler final : public JaegerSampler {
 public:
  // Members are set up in the order they are declared, so default_rate_ has to stay above
  // default_, which is built from it.
  PerOperationSampler(const Json& strategies, int max_operations)
      : default_rate_(strategies.value("defaultSamplingProbability", kDefaultInitialRate)),
        lower_bound_(strategies.value("defaultLowerBoundTracesPerSecond", 0.0)),
        max_operations_(max_operations),
        default_(default_rate_) {
    if (!strategies.contains("perOperationStrategies") ||
        !strategies["perOperationStrategies"].is_array()) {
      return;
    }
    for (const auto& item : strategies["perOperationStrategies"]) {
      // Entries past the limit are passed over, and an operation known only from them gets the
      // default rate in IsSampled.
      if (!item.is_object() || static_cast<int>(operations_.size()) >= max_operations_) continue;
      double rate = default_rate_;
      if (item.contains("probabilisticSampling") && item["probabilisticSampling"].is_object()) {
        rate = item["probabilisticSampling"].value("samplingRate", default_rate_);
      }
      // The first entry for an operation wins; a later duplicate is dropped.
      operations_.try_emplace(item.value("operation", std::string()),
                              std::make_unique<GuaranteedThroughputSampler>(rate, lower_bound_));
    }
  }

  SamplingDecision IsSampled(std::uint64_t trace_id_low, const std::string& operation) override {
    std::lock_guard lock(mu_);
    auto found = operations_.find(operation);
    if (found == operations_.end()) {
      // Operations beyond the limit share the default rate.
      if (static_cast<int>(operations_.size()) >= max_operations_) {
        // default_ has no bucket, so these operations get no lower bound.
        return default_.IsSampled(trace_id_low, operation);
      }
      // An operation the strategy didn't list joins at the default rate, with a lower bound of its
      // own.
      found = operations_
                  .emplace(operation, std::make_unique<GuaranteedThroughputSampler>(default_rate_,
                                                                                    lower_bound_))
                  .first;
    }
    return found->second->IsSampled(trace_id_low, operation);
  }

 private:
  const double default_rate_;
  const double lower_bound_;
  const int max_operations_;
  ProbabilisticSampler default_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<GuaranteedThroughputSampler>> operations_;
};

bool IsStrategy(const Json& type, std::string_view name, int number) {
  return (type.is_string() && type.get<std::string>() == name) ||
         (type.is_number_integer() && type.get<int>() == number);
}

// The sampler a sampling server's answer describes; null when it describes none.
std::shared_ptr<JaegerSampler> FromStrategy(const Json& answer, int max_operations) {
  if (!answer.is_object()) return nullptr;
  // Looked at first, so per-operation rates win over whatever strategyType says.
  if (answer.contains("operationSampling") && answer["operationSampling"].is_object()) {
    return std::make_shared<PerOperationSampler>(answer["operationSampling"], max_operations);
  }
  const Json type = answer.value("strategyType", Json());
  if (IsStrategy(type, "PROBABILISTIC", 0) && answer.contains("probabilisticSampling")) {
    // A missing rate reads as -1 and so fails the range check below.
    double rate = answer["probabilisticSampling"].value("samplingRate", -1.0);
    if (rate < 0 || rate > 1) return nullptr;
    return std::make_shared<ProbabilisticSampler>(rate);
  }
  if (IsStrategy(type, "RATE_LIMITING", 1) && answer.contains("rateLimitingSampling")) {
    double per_second = answer["rateLimitingSampling"].value("maxTracesPerSecond", -1.0);
    if (per_second < 0) return nullptr;
    return std::make_shared<RateLimitingSampler>(per_second);
  }
  return nullptr;
}

class RemoteSampler final : public JaegerSampler {
 public:
  // Until an answer is stored, current_ samples by probability at param, so IsSampled never finds
  // it empty.
  RemoteSampler(const JaegerSamplerConfig& config, const std::string& service)
      : url_(fmt::format("{}?service={}",
                         config.sampling_server_url.empty() ? std::string(kDefaultSamplingServer)
                                                            : config.sampling_server_url,
                         percent::QueryEscape(service))),
        refresh_(config.refresh_interval > std::chrono::milliseconds(0)
                     ? config.refresh_interval
                     : std::chrono::milliseconds(kDefaultRefresh)),
        max_operations_(config.max_operations > 0 ? config.max_operations : kDefaultMaxOperations),
        current_(std::make_shared<ProbabilisticSampler>(config.param > 0 ? config.param
                                                                         : kDefaultInitialRate)),
        thread_([this](std::stop_token stop) { Poll(stop); }) {}
  ~RemoteSampler() override { Close(); }

  SamplingDecision IsSampled(std::uint64_t trace_id_low, const std::string& operation) override {
    // The loaded pointer keeps this sampler alive for the call even if Refresh replaces it
    // meanwhile.
    return current_.load()->IsSampled(trace_id_low, operation);
  }

  void Close() override {
    // Wakes the thread from its wait. A second call finds nothing to join, so the destructor can
    // follow an earlier Close; the id check keeps the thread from joining itself.
    thread_.request_stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void Poll(std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      Refresh();
      std::unique_lock lock(mu);
      // Sleeps for refresh_ or until a stop is asked for. Nothing notifies wake, and the predicate
      // stays false so that a stray wake-up doesn't cut the wait short.
      wake.wait_for(lock, stop, refresh_, [] { return false; });
    }
  }

  // A failed fetch, a status other than 200 or an answer without a strategy is logged and leaves
  // the sampler in use; the next round tries again.
  void Refresh() {
    platform::curl::HttpRequest request{.url = url_};
    request.timeout = kSamplingFetchLimit;
    request.connect_timeout = kSamplingFetchLimit;
    auto answer = platform::curl::Perform(request);
    if (!answer) {
      log::Get()
          .WithError(answer.error().message)
          .Error("trace: failed to fetch sampling strategy");
      return;
    }
    if (answer->status != 200) {
      log::Get().Error("trace: the sampling server answered " + answer->status_text);
      return;
    }
    auto sampler = FromStrategy(record::ParseJsonOrDiscarded<Json>(answer->body), max_operations_);
    if (!sampler) {
      log::Get().Error("trace: the sampling server's answer names no strategy");
      return;
    }
    // Each good answer brings a new sampler, even when nothing changed, so buckets are full again
    // and learned operations start over.
    current_.store(std::move(sampler));
  }

  const std::string url_;
  const std::chrono::milliseconds refresh_;
  const int max_operations_;
  std::atomic<std::shared_ptr<JaegerSampler>> current_;
  // Declared last: it starts in the constructor and reads the members above, which have to be
  // ready by then.
  std::jthread thread_;
};

}  // namespace

Result<std::unique_ptr<JaegerSampler>> MakeJaegerSampler(const JaegerSamplerConfig& config,
                                                         const std::string& service) {
  if (config.type == "const") return std::make_unique<ConstSampler>(config.param != 0);
  if (config.type == "probabilistic") {
    // Checked here because ProbabilisticSampler itself takes the rate as it comes.
    if (config.param < 0 || config.param > 1) {
      return Fail(fmt::format("invalid Param for probabilistic sampler; expecting value between "
                              "0 and 1, received {}",
                              config.param),
                  ErrorKind::kInvalidArgument);
    }
    return std::make_unique<ProbabilisticSampler>(config.param);
  }
  if (config.type == "ratelimiting") return std::make_unique<RateLimitingSampler>(config.param);
  if (config.type.empty() || config.type == "remote") {
    return std::make_unique<RemoteSampler>(config, service);
  }
  return Fail("unknown sampler type " + config.type, ErrorKind::kInvalidArgument);
}

}  // namespace orv::gatewaylib::trace
