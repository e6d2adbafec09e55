/*
 * Keeps the process-wide tables of tracer configurations and of tracers by service, and opens and
 * ends the spans of a request. SetUp stores the configuration and sets the tracing flag, AddTracer
 * builds a service's tracer from it, and Root looks that tracer up and opens the root span that
 * step spans hang from. The tables and the initializer share one mutex, while the on/off flags are
 * atomics read without it. AddTracer fails while tracing is off, so SetUp comes first.
 */
#include "gatewaylib/trace/manager.hpp"

#include <charconv>
#include <mutex>

#include "gatewaylib/request/real_ip.hpp"
#include "gatewaylib/trace/jaeger_tracer.hpp"
#include "gatewaylib/trace/newrelic.hpp"
#include "gatewaylib/trace/zipkin_tracer.hpp"

namespace orv::gatewaylib::trace {
namespace {

struct State {
  std::mutex mu;
  std::map<std::string, Config> configs;
  std::map<std::string, std::shared_ptr<Tracer>> services;
  Initializer initializer;
};

State& Shared() {
  static State state;
  return state;
}

const std::shared_ptr<Tracer>& Noop() {
  static const std::shared_ptr<Tracer> noop = std::make_shared<NoopTracer>();
  return noop;
}

// The request's declared body length; -1 when it declares none (or none that reads).
std::int64_t ContentLength(const platform::http::Request& request) {
  std::string_view text = request.headers.Get("Content-Length");
  std::int64_t length = -1;
  // The whole text must be digits that fit: "12" gives 12, while "12a" stops short of the end and
  // gives -1, as does a number too large for 64 bits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
  return length;
}

}  // namespace

void Register(const std::string& name, Config config) {
  std::lock_guard lock(Shared().mu);
  Shared().configs[name] = std::move(config);
}

Result<std::shared_ptr<Tracer>> Init(const std::string& kind, const std::string& service,
                                     const std::map<std::string, record::Json>& options) {
  if (kind == "jaeger") return InitJaeger(service, options);
  if (kind == "zipkin") return InitZipkin(service, options);
  return Noop();
}

void SetInitializer(Initializer initializer) {
  std::lock_guard lock(Shared().mu);
  Shared().initializer = std::move(initializer);
}

Status AddTracer(const std::string& tracer_name, const std::string& service) {
  if (!Enabled()) return Fail(std::string(kManagerDisabled), ErrorKind::kFailedPrecondition);
  State& s = Shared();
  // Held across the build, so that two first calls for one service make one tracer.
  std::lock_guard lock(s.mu);
  if (s.services.contains(service)) return Ok();
  auto conf = s.configs.find(tracer_name);
  if (conf == s.configs.end()) return Ok();
  // The initializer runs with the mutex held, and std::mutex is not recursive, so it must not call
  // back into Register, AddTracer or TracerOf.
  auto made = s.initializer ? s.initializer(conf->second.Name, service, conf->second.Opts)
                            : Init(conf->second.Name, service, conf->second.Opts);
  // Nothing is stored on failure, so a later call for the same service tries the build again.
  if (!made) return std::unexpected(made.error());
  s.services[service] = std::move(*made);
  return Ok();
}

std::shared_ptr<Tracer> TracerOf(const std::string& service) {
  State& s = Shared();
  std::lock_guard lock(s.mu);
  auto found = s.services.find(service);
  return found == s.services.end() ? Noop() : found->second;
}

// The body runs before the members are destroyed, so the tracer is still held while its spans
// finish.
RequestSpans::~RequestSpans() {
  if (upstream) upstream->Finish();
  if (root) root->Finish();
  transaction.reset();  // reported as it goes
}

std::shared_ptr<RequestSpans> BeginRequest(const std::string& service,
                                           const platform::http::Request& request) {
  // With tracing off the record has a null tracer, which is what StartStep tests before it opens a
  // span.
  auto spans = Enabled() ? Root(service, request) : std::make_shared<RequestSpans>();
  if (NewRelicEnabled()) spans->transaction = StartTransaction(request.path);
  return spans;
}

// Defined here and not in the header, where NewRelicSegment is only declared and unique_ptr could
// not delete it.
StepSpans::StepSpans() = default;
// The source is left with null pointers, so its destructor finishes nothing.
StepSpans::StepSpans(StepSpans&&) noexcept = default;
StepSpans::~StepSpans() { Finish(); }

void StepSpans::Finish() {
  if (span) span->Finish();
  if (segment) segment->Finish();
}

StepSpans StartStep(const RequestSpans& spans, const std::string& name) {
  StepSpans step;
  if (spans.tracer) step.span = StartSpan(spans, name);
  if (spans.transaction) step.segment = spans.transaction->StartSegment(name);
  return step;
}

std::shared_ptr<RequestSpans> Root(const std::string& service,
                                   const platform::http::Request& request) {
  auto spans = std::make_shared<RequestSpans>();
  spans->service = service;
  spans->tracer = TracerOf(service);
  StartOptions options;
  // Missing and malformed headers are treated alike: without a parent the span starts a new trace.
  if (auto parent = spans->tracer->Extract(request.headers)) options.child_of = *parent;
  options.tags = {{"from_ip", request::RealIP(request)},
                  {"method", request.method},
                  {"endpoint", request.path},
                  {"raw_url", request.target}};
  spans->root = spans->tracer->StartSpan(service, std::move(options));
  // Set after the start because the start options carry only text tags.
  spans->root->SetNumberTag("size", ContentLength(request));
  return spans;
}

// The record needs a tracer, so it must come from Root or from BeginRequest with tracing on.
std::unique_ptr<Span> StartSpan(const RequestSpans& spans, std::string operation) {
  StartOptions options;
  if (spans.root) options.child_of = spans.root->Context();
  return spans.tracer->StartSpan(std::move(operation), std::move(options));
}

Status Inject(const RequestSpans& spans, const Span& span, platform::http::Headers& headers) {
  return spans.tracer->Inject(span.Context(), headers);
}

void SetUp(const config::Tracer& tracing) {
  // CloseAll takes the mutex itself, so it has to run before the block below locks it.
  CloseAll();
  {
    std::lock_guard lock(Shared().mu);
    Shared().services.clear();
  }
  Register("", Config{.Name = tracing.Name, .Opts = tracing.Options});
  SetEnabled(tracing.Enabled);
}

void CloseAll() {
  std::map<std::string, std::shared_ptr<Tracer>> services;
  {
    std::lock_guard lock(Shared().mu);
    // Closing works on a copy, so the mutex is free while tracers send what they hold.
    services = Shared().services;
  }
  for (auto& [name, tracer] : services) tracer->Close();
}

}  // namespace orv::gatewaylib::trace
