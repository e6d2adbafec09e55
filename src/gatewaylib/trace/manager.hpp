#pragma once
// The node's tracing: one tracer per service (an API, by its name), built once from the
// registered tracer configuration, and the operations the request path uses. With tracing off
// (the default) every operation is a check of one flag.
//
//   trace::SetUp(conf.Tracing);                          // at the node's start
//   trace::AddTracer("", api_name);                      // per API loaded
//   auto spans = trace::Root(api_name, request);         // per request, finished at its end
//   auto step = trace::StartSpan(*spans, "AuthKey");     // per step
//   trace::Inject(*spans, *span, upstream_headers);      // the upstream call
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/trace/span.hpp"

namespace orv::gatewaylib::trace {

inline constexpr std::string_view kManagerDisabled = "trace: trace is diabled";

struct Config {
  std::string Name;  // the tracer kind: "zipkin", "jaeger"; anything else records nothing
  std::map<std::string, record::Json> Opts;
};

// Read by every step of every request: one relaxed load, inlined. `observing` is on while
// tracing or New Relic is, so that with both off a step pays that one load alone.
namespace detail {
inline std::atomic<bool> tracing_enabled{false};
inline std::atomic<bool> newrelic_enabled{false};
inline std::atomic<bool> observing{false};
inline void UpdateObserving() {
  observing.store(tracing_enabled.load(std::memory_order_relaxed) ||
                      newrelic_enabled.load(std::memory_order_relaxed),
                  std::memory_order_relaxed);
}
}  // namespace detail
inline bool Observing() { return detail::observing.load(std::memory_order_relaxed); }
inline bool Enabled() { return detail::tracing_enabled.load(std::memory_order_relaxed); }
inline void SetEnabled(bool on) {
  detail::tracing_enabled.store(on, std::memory_order_relaxed);
  detail::UpdateObserving();
}
inline bool NewRelicEnabled() { return detail::newrelic_enabled.load(std::memory_order_relaxed); }
inline void SetNewRelicEnabled(bool on) {
  detail::newrelic_enabled.store(on, std::memory_order_relaxed);
  detail::UpdateObserving();
}

class NewRelicTransaction;
class NewRelicSegment;

// Stores a tracer configuration under `name` (the API loader asks for the empty name).
void Register(const std::string& name, Config config);

// Builds a tracer of `kind` for `service`: "jaeger", "zipkin" (exact, case-sensitive), else
// the no-op tracer.
Result<std::shared_ptr<Tracer>> Init(const std::string& kind, const std::string& service,
                                     const std::map<std::string, record::Json>& options);
using Initializer = std::function<decltype(Init)>;
void SetInitializer(Initializer initializer);  // Init when never set

// Registers the service's tracer once: kManagerDisabled while tracing is off; nothing (and no
// error) when `tracer_name` names no configuration or the service has one already.
Status AddTracer(const std::string& tracer_name, const std::string& service);
// The service's tracer, or the no-op tracer.
std::shared_ptr<Tracer> TracerOf(const std::string& service);

// The spans of one request: its root span, the span of its upstream call, and the service it
// belongs to; its New Relic transaction. All end with the record (the upstream call's first).
// Without tracing (New Relic alone) there is no tracer and no span.
struct RequestSpans {
  std::string service;
  std::shared_ptr<Tracer> tracer;
  std::unique_ptr<Span> root;
  std::unique_ptr<Span> upstream;
  std::unique_ptr<NewRelicTransaction> transaction;

  RequestSpans() = default;
  RequestSpans(const RequestSpans&) = delete;
  RequestSpans& operator=(const RequestSpans&) = delete;
  ~RequestSpans();
};

// Starts the request's root span, named after the service, continuing the trace its headers
// carry; tags "from_ip", "method", "endpoint", "raw_url" and "size".
std::shared_ptr<RequestSpans> Root(const std::string& service,
                                   const platform::http::Request& request);
// What a request is observed by: the root span while tracing is on, the transaction while New
// Relic is.
std::shared_ptr<RequestSpans> BeginRequest(const std::string& service,
                                           const platform::http::Request& request);
// A span below the request's root span.
std::unique_ptr<Span> StartSpan(const RequestSpans& spans, std::string operation);

// A step of a request: its span and its New Relic segment, each when the request has one.
struct StepSpans {
  std::unique_ptr<Span> span;
  std::unique_ptr<NewRelicSegment> segment;
  StepSpans();
  StepSpans(StepSpans&&) noexcept;
  ~StepSpans();
  void Finish();
};
StepSpans StartStep(const RequestSpans& spans, const std::string& name);
// Writes the span's context into outgoing headers through the request's tracer.
Status Inject(const RequestSpans& spans, const Span& span, platform::http::Headers& headers);

// From the node's `tracing` section: the configuration stored under the empty name, tracing
// switched on when it says so. Closes and forgets tracers of an earlier set-up.
void SetUp(const config::Tracer& tracing);
// Closes every service's tracer (their reporters send what they hold).
void CloseAll();

}  // namespace orv::gatewaylib::trace
