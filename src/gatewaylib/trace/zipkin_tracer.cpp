/*
 * Builds a tracer from its options and carries each span from start to report. Starting a span
 * settles its ids and its sampling decision once; the span then gathers its name, tags and
 * annotations under its own lock, and finishing it turns them into JSON for the reporter. The
 * tracer and its spans share ownership of that reporter, so a span may outlive the tracer.
 * Contexts enter through B3 headers and leave as a single "b3" header.
 */
#include "gatewaylib/trace/zipkin_tracer.hpp"

#include <chrono>
#include <mutex>

#include "gatewaylib/trace/b3.hpp"
#include "gatewaylib/trace/span_ids.hpp"
#include "gatewaylib/trace/zipkin_reporter.hpp"

namespace orv::gatewaylib::trace {
namespace {

using record::Json;

// One span. The lock guards the name, tags, annotations and finished flag; the context is not
// changed after construction, so it is read without the lock.
class ZipkinSpan final : public Span {
 public:
  ZipkinSpan(std::shared_ptr<ZipkinReporter> reporter, std::string service, std::string name,
             SpanContext context, Tags tags)
      : reporter_(std::move(reporter)),
        service_(std::move(service)),
        name_(std::move(name)),
        context_(context),
        tags_(std::move(tags)),
        started_(NowMicros()) {}
  // Destruction does not finish the span: one that is dropped without Finish is not reported.
  ~ZipkinSpan() override = default;

  SpanContext Context() const override { return context_; }

  void Finish() override {
    std::lock_guard lock(mu_);
    // A second Finish does nothing, so a span reaches the reporter at most once.
    if (finished_) return;
    finished_ = true;
    // Debug outranks the sampling decision: a debug span is reported even when sampled is false.
    // An absent decision counts as false.
    if (!(context_.debug || context_.sampled.value_or(false))) return;
    // The duration is at least 1: a span that starts and ends within the same microsecond reports
    // 1, not 0.
    Json span = {{"traceId", TraceIdHex(context_)},
                 {"id", Hex64(context_.span_id)},
                 {"name", name_},
                 {"timestamp", started_},
                 {"duration", std::max<std::int64_t>(1, NowMicros() - started_)},
                 {"localEndpoint", {{"serviceName", service_}}}};
    if (context_.parent_id) span["parentId"] = Hex64(*context_.parent_id);
    if (context_.debug) span["debug"] = true;
    if (!tags_.empty()) {
      Json tags = Json::object();
      // Tags given at the start may repeat a key; the later value wins here.
      for (const auto& [key, value] : tags_) tags[key] = value;
      span["tags"] = std::move(tags);
    }
    if (!annotations_.empty()) span["annotations"] = std::move(annotations_);
    reporter_->Report(std::move(span));
  }

  void SetOperationName(std::string name) override {
    std::lock_guard lock(mu_);
    name_ = std::move(name);
  }

  // Replaces the value of the first tag with this key, or appends a new tag.
  void SetTag(std::string key, std::string value) override {
    std::lock_guard lock(mu_);
    for (auto& [k, v] : tags_) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    tags_.emplace_back(std::move(key), std::move(value));
  }

  void LogFields(const Tags& fields) override {
    std::lock_guard lock(mu_);
    // Read once, so all fields of one call carry the same timestamp. Each becomes its own
    // annotation: key "event" with value "retry" gives "event retry".
    const std::int64_t now = NowMicros();
    for (const auto& [key, value] : fields) {
      annotations_.push_back({{"timestamp", now}, {"value", key + " " + value}});
    }
  }

 private:
  std::shared_ptr<ZipkinReporter> reporter_;
  std::string service_;
  std::mutex mu_;
  std::string name_;
  SpanContext context_;
  Tags tags_;
  Json annotations_ = Json::array();
  std::int64_t started_;
  bool finished_ = false;
};

class ZipkinTracer final : public Tracer {
 public:
  ZipkinTracer(std::string service, Sampler sampler, std::shared_ptr<ZipkinReporter> reporter)
      : service_(std::move(service)), sampler_(std::move(sampler)), reporter_(std::move(reporter)) {}

  std::string Name() const override { return "zipkin"; }
  void Close() override { reporter_->Close(); }

  Result<SpanContext> Extract(const platform::http::Headers& headers) const override {
    return ExtractB3(headers);
  }

  Status Inject(const SpanContext& context, platform::http::Headers& headers) const override {
    // An empty context leaves the headers as they are and still counts as success.
    if (!context.Empty()) headers.Set("b3", EncodeB3Single(context));
    return Ok();
  }

  std::unique_ptr<Span> StartSpan(std::string operation, StartOptions options) override {
    SpanContext context;
    const SpanContext* parent = options.child_of ? &*options.child_of : nullptr;
    // A parent without a trace id starts a new trace, yet its debug flag and sampling decision
    // still apply below. This lets a caller pass on a decision without ids.
    if (parent && (parent->trace_id_low != 0 || parent->trace_id_high != 0)) {
      context.trace_id_high = parent->trace_id_high;
      context.trace_id_low = parent->trace_id_low;
      context.parent_id = parent->span_id;
    } else {
      // Only the low half is drawn, the same half that the sampler is given.
      context.trace_id_low = NewId();
    }
    context.span_id = NewId();
    context.debug = parent && parent->debug;
    // The parent's decision comes first, even when it is false, then debug, and only then the
    // sampler. Child spans thus follow their trace, and a "count" sampler uses up no slot on a
    // span whose decision is already made.
    context.sampled = parent && parent->sampled ? parent->sampled
                      : context.debug           ? std::optional<bool>(true)
                                                : std::optional<bool>(sampler_(context.trace_id_low));
    return std::make_unique<ZipkinSpan>(reporter_, service_, std::move(operation), context,
                                        std::move(options.tags));
  }

 private:
  std::string service_;
  Sampler sampler_;
  std::shared_ptr<ZipkinReporter> reporter_;
};

}  // namespace

// Gathers the options into one JSON object so that the record decoder can read them as a whole; a
// decoding error is passed on to the caller.
Result<ZipkinConfig> LoadZipkinConfig(const std::map<std::string, Json>& options) {
  Json tree = Json::object();
  for (const auto& [key, value] : options) tree[key] = value;
  ZipkinConfig conf;
  if (auto decoded = record::FromJsonValue(tree, conf); !decoded) {
    return std::unexpected(decoded.error());
  }
  return conf;
}

Result<std::shared_ptr<Tracer>> InitZipkin(const std::string& service,
                                           const std::map<std::string, Json>& options) {
  auto conf = LoadZipkinConfig(options);
  if (!conf) return std::unexpected(conf.error());
  if (conf->Reporter.URL.empty()) return Fail("zipkin: missing url", ErrorKind::kInvalidArgument);
  // The URL and the sampler are checked before the reporter is made, because constructing the
  // reporter already starts its thread.
  auto sampler = GetSampler(conf->Sampler);
  if (!sampler) return std::unexpected(sampler.error());
  // Negative sizes become 0, for which the reporter takes its defaults of 100 and 1000. Cast
  // directly, -1 would turn into a huge size.
  auto reporter = std::make_shared<ZipkinReporter>(
      conf->Reporter.URL, static_cast<std::size_t>(std::max(0, conf->Reporter.BatchSize)),
      static_cast<std::size_t>(std::max(0, conf->Reporter.MaxBacklog)));
  return std::shared_ptr<Tracer>(
      std::make_shared<ZipkinTracer>(service, std::move(*sampler), std::move(reporter)));
}

Result<SpanContext> ExtractB3(const platform::http::Headers& headers) {
  B3Values multiple;
  std::string single;
  for (const auto& field : headers.All()) {
    std::string name(field.name);
    // The cast to unsigned char is needed: std::tolower is undefined for negative values other
    // than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value(field.value);
    if (name == "x-b3-traceid") multiple.trace_id = value;
    else if (name == "x-b3-spanid") multiple.span_id = value;
    else if (name == "x-b3-parentspanid") multiple.parent_span_id = value;
    else if (name == "x-b3-sampled") multiple.sampled = value;
    else if (name == "x-b3-flags") multiple.flags = value;
    else if (name == "b3") single = value;
  }
  // A non-empty "b3" header decides alone; the "X-B3-*" values are then not looked at, even if it
  // fails to parse.
  if (!single.empty()) return ParseB3Single(single);
  return ParseB3Multiple(multiple);
}

}  // namespace orv::gatewaylib::trace
