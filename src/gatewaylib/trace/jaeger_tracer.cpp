/*
 * Builds a tracer from the tracing options, carries trace contexts in and out of HTTP headers and
 * hands finished spans to a reporter. InitJaeger loads the configuration, makes the sampler and
 * the reporter, and gives both to the tracer. For a request, Extract yields a context, StartSpan
 * continues it or begins a trace, and Inject writes the span's context to outgoing headers.
 * Sampling is decided when a trace begins and inherited by later spans. Spans share ownership of
 * the reporter with the tracer, and Finish passes it the collected data if the span was sampled.
 */
#include "gatewaylib/trace/jaeger_tracer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include <yaml-cpp/yaml.h>

#include "fmt/format.h"
#include "gatewaylib/trace/b3.hpp"
#include "gatewaylib/trace/span_ids.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::trace {
namespace {

using platform::jaeger::Tag;
using record::Json;

// Writes a JSON value as YAML by walking it recursively. Strings are always double-quoted while
// numbers and bools stay plain, and ReadTag relies on this difference to tell the text "7" from
// the number 7.
void EmitJson(YAML::Emitter& out, const Json& value) {
  if (value.is_object()) {
    out << YAML::BeginMap;
    for (const auto& [key, item] : value.items()) {
      out << YAML::Key << key << YAML::Value;
      EmitJson(out, item);
    }
    out << YAML::EndMap;
  } else if (value.is_array()) {
    out << YAML::BeginSeq;
    for (const auto& item : value) EmitJson(out, item);
    out << YAML::EndSeq;
  } else if (value.is_string()) {
    out << YAML::DoubleQuoted << value.get<std::string>();
  } else if (value.is_null()) {
    out << YAML::Null;
  } else {
    // Numbers and bools remain; their JSON text is also a plain YAML scalar.
    out << value.dump();
  }
}

// Copies one key into a field, or leaves the field as it was when the section is missing, is not a
// map, lacks the key or holds a value that does not convert. The conversion throws before the
// assignment, so the default is never half overwritten.
template <class T>
void Read(const YAML::Node& node, const char* key, T& into) {
  try {
    if (node && node.IsMap() && node[key]) into = node[key].as<T>();
  } catch (const YAML::Exception&) {
    // A value of the wrong kind keeps the default.
  }
}

// A duration as the client reads one: a whole number of nanoseconds, or text such as "1s",
// "500ms", "1m30s" (units ns, us, µs, ms, s, m, h).
void ReadDuration(const YAML::Node& node, const char* key, std::chrono::milliseconds& into) {
  std::string text;
  Read(node, key, text);
  // An absent key leaves the text empty, and the caller's default stands.
  if (text.empty()) return;
  std::int64_t whole = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
  // The number must use up the whole text. "250000000" does and gives 250 ms, while "50ms" stops
  // at the unit and goes on to the loop below. What is less than a millisecond is cut off.
  if (ec == std::errc() && end == text.data() + text.size()) {
    into = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(whole));
    return;
  }
  // Each unit's length in milliseconds.
  static const std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1e-6}, {"us", 1e-3}, {"µs", 1e-3}, {"ms", 1}, {"s", 1e3}, {"m", 6e4}, {"h", 3.6e6}};
  double total = 0;
  std::string_view rest = text;
  // Each round takes a number and its unit: "1m30s" adds 1 * 60000 and then 30 * 1000, giving
  // 90000 ms.
  while (!rest.empty()) {
    double number = 0;
    auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc()) return;
    rest.remove_prefix(static_cast<std::size_t>(stop - rest.data()));
    std::size_t unit_length = 0;
    // The unit runs up to the next digit or dot, so "ms" is read whole and not as "m" followed by
    // "s".
    while (unit_length < rest.size() &&
           !(std::isdigit(static_cast<unsigned char>(rest[unit_length])) ||
             rest[unit_length] == '.')) {
      ++unit_length;
    }
    std::string_view unit = rest.substr(0, unit_length);
    const auto* known = std::find_if(std::begin(kUnits), std::end(kUnits),
                                     [&](const auto& u) { return u.first == unit; });
    // An unknown or missing unit, as in "1.5", drops the whole text. The target is written only
    // after the loop, so a sum begun before the error has no effect.
    if (known == std::end(kUnits)) return;
    total += number * known->second;
    rest.remove_prefix(unit_length);
  }
  into = std::chrono::milliseconds(static_cast<std::int64_t>(total));
}

// A tag of the "tags" list, typed as its YAML value reads.
Tag ReadTag(const std::string& key, const YAML::Node& value) {
  if (value && value.IsScalar()) {
    const std::string text = value.Scalar();
    // yaml-cpp gives quoted scalars the tag "!", and plain ones a different one.
    if (value.Tag() != "!") {  // a double-quoted value stays text
      try {
        if (text == "true" || text == "false") return Tag::Bool(key, value.as<bool>());
        std::int64_t number = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Each attempt must consume all of the text: "7" becomes a long, "1.5" stops at the dot
        // and becomes a double, and "1.5x" stays a string. An integer too large for 64 bits fails
        // here and is then read as a double.
        if (ec == std::errc() && end == text.data() + text.size()) return Tag::Long(key, number);
        double real = 0;
        auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), real);
        if (error == std::errc() && stop == text.data() + text.size())
          return Tag::Double(key, real);
      } catch (const YAML::Exception&) {
      }
    }
    return Tag::String(key, text);
  }
  // A null, a list, a map or a missing value gives an empty string tag, so the key is still
  // reported.
  return Tag::String(key, "");
}

// Reads a bare hex number of 1 to 16 digits, which always fits 64 bits. Trailing characters make
// it fail, so neither "12g" nor "0x12" is accepted.
std::optional<std::uint64_t> Hex(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 16) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A header value as Jaeger writes it (query-escaped); the text itself when it does not decode.
std::string Unescaped(std::string_view value) {
  return platform::http::PercentDecode(value, true).value_or(std::string(value));
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, so the byte is made unsigned first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string HostName() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is held back, so the name is terminated even if it
  // was cut. A failure gives an empty name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The error kind differs from the not-found one of Extract, so a caller can tell a broken header
// from an absent one.
Error MalformedContext() {
  return Error("jaeger: malformed trace context", ErrorKind::kInvalidArgument);
}

// "<trace>:<span>:<parent>:<flags>", hex numbers; the trace id may have 32 digits.
Result<SpanContext> ParseTraceContext(std::string_view value) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at each colon and keeps empty parts, which Hex then rejects. After the last colon the
  // length passed to substr is past the end and is clamped to the rest.
  while (true) {
    std::size_t colon = value.find(':', start);
    parts.push_back(value.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4) return std::unexpected(MalformedContext());
  std::string_view trace = parts[0];
  if (trace.size() > 32) return std::unexpected(MalformedContext());
  // The last 16 digits are the low half and what comes before them is the high half: of 20 digits,
  // the first 4 go to the high half. A shorter id has a high half of 0.
  auto low = Hex(trace.size() > 16 ? trace.substr(trace.size() - 16) : trace);
  auto high =
      trace.size() > 16 ? Hex(trace.substr(0, trace.size() - 16)) : std::optional<std::uint64_t>(0);
  auto span = Hex(parts[1]);
  auto parent = Hex(parts[2]);
  auto flags = Hex(parts[3]);
  // The trace id may have one zero half but not two, and the span id must not be zero. A parent of
  // zero is allowed and leaves parent_id unset.
  if (!low || !high || !span || !parent || !flags || (*low == 0 && *high == 0) || *span == 0) {
    return std::unexpected(MalformedContext());
  }
  SpanContext c;
  c.trace_id_low = *low;
  c.trace_id_high = *high;
  c.span_id = *span;
  if (*parent != 0) c.parent_id = *parent;
  // Bit 1 of the flags means sampled and bit 2 debug, so 3 is both; other bits are dropped.
  c.sampled = (*flags & 1) != 0;
  c.debug = (*flags & 2) != 0;
  return c;
}

// Keeps keys unique: a repeated key takes the later value but stays in its first position.
void SetBaggage(SpanContext& context, std::string key, std::string value) {
  for (auto& item : context.baggage) {
    if (item.first == key) {
      item.second = std::move(value);
      return;
    }
  }
  context.baggage.emplace_back(std::move(key), std::move(value));
}

// One running operation. Tags, logs and the name gather under the mutex until Finish moves them
// into the reported span, so what is set afterwards is not sent. A span that is destroyed without
// Finish is not reported.
class JaegerSpan final : public Span {
 public:
  JaegerSpan(std::shared_ptr<platform::jaeger::Reporter> reporter, std::string name,
             SpanContext context, std::vector<Tag> tags, bool log_spans)
      : reporter_(std::move(reporter)),
        name_(std::move(name)),
        context_(std::move(context)),
        tags_(std::move(tags)),
        log_spans_(log_spans),
        started_(NowMicros()),
        steady_start_(std::chrono::steady_clock::now()) {}

  // Needs no lock, since the context does not change after construction.
  SpanContext Context() const override { return context_; }

  void Finish() override {
    std::lock_guard lock(mu_);
    // Only the first call counts. Later ones must stop here, because the name, tags and logs may
    // already have been moved away.
    if (finished_) return;
    finished_ = true;
    // An undecided context counts as not sampled; such a span is neither logged nor reported.
    if (!context_.sampled.value_or(false)) return;
    if (log_spans_) {
      log::Get().Info(fmt::format("Reporting span {}:{}:{}:{} {}", TraceIdHex(context_),
                                  Hex64(context_.span_id), Hex64(context_.parent_id.value_or(0)),
                                  Flags(), name_));
    }
    // A disabled tracer has no reporter, yet it can still continue a trace that its caller
    // sampled, so a sampled span does reach this point.
    if (!reporter_) return;
    platform::jaeger::Span span;
    span.trace_id_low = context_.trace_id_low;
    span.trace_id_high = context_.trace_id_high;
    span.span_id = context_.span_id;
    span.parent_span_id = context_.parent_id.value_or(0);
    span.operation_name = std::move(name_);
    span.flags = Flags();
    span.start_time = started_;
    // Measured on the steady clock, so a change of the system time does not distort it, and raised
    // to at least one microsecond.
    span.duration = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - steady_start_)
                                                  .count());
    span.tags = std::move(tags_);
    span.logs = std::move(logs_);
    reporter_->Report(std::move(span));
  }

  void SetOperationName(std::string name) override {
    std::lock_guard lock(mu_);
    name_ = std::move(name);
  }
  void SetTag(std::string key, std::string value) override {
    std::lock_guard lock(mu_);
    // Tags are appended without looking for the key, so setting one twice reports it twice.
    tags_.push_back(Tag::String(std::move(key), std::move(value)));
  }
  void SetNumberTag(std::string key, std::int64_t value) override {
    std::lock_guard lock(mu_);
    tags_.push_back(Tag::Long(std::move(key), value));
  }
  void LogFields(const Tags& fields) override {
    std::lock_guard lock(mu_);
    // The fields of one call form a single log entry with one timestamp.
    platform::jaeger::Log log{.timestamp = NowMicros()};
    for (const auto& [key, value] : fields) log.fields.push_back(Tag::String(key, value));
    logs_.push_back(std::move(log));
  }

 private:
  int Flags() const {
    // The same bits as ParseTraceContext reads: 1 for sampled, 2 for debug, 3 for a recorded debug
    // trace.
    return (context_.sampled.value_or(false) ? 1 : 0) | (context_.debug ? 2 : 0);
  }

  std::shared_ptr<platform::jaeger::Reporter> reporter_;
  std::mutex mu_;
  std::string name_;
  SpanContext context_;
  std::vector<Tag> tags_;
  std::vector<platform::jaeger::Log> logs_;
  bool log_spans_;
  // The start time that is reported; steady_start_ marks the same moment for the duration only.
  std::int64_t started_;
  std::chrono::steady_clock::time_point steady_start_;
  bool finished_ = false;
};

// Creates spans and translates contexts to and from headers. The sampler and the reporter are both
// null when tracing is disabled, so each use checks for that or passes the null on. Header names
// are kept twice: in lower case for matching, and as configured for writing.
class JaegerTracer final : public Tracer {
 public:
  JaegerTracer(JaegerConfig conf, std::unique_ptr<JaegerSampler> sampler,
               std::shared_ptr<platform::jaeger::Reporter> reporter)
      : conf_(std::move(conf)),
        trace_header_(Lower(conf_.headers.trace_context_header)),
        debug_header_(Lower(conf_.headers.debug_header)),
        baggage_header_(Lower(conf_.headers.baggage_header)),
        baggage_prefix_(Lower(conf_.headers.baggage_prefix)),
        sampler_(std::move(sampler)),
        reporter_(std::move(reporter)) {}

  std::string Name() const override { return "jaeger"; }

  void Close() override {
    // The sampler is closed before the reporter; both are absent in a disabled tracer.
    if (sampler_) sampler_->Close();
    if (reporter_) reporter_->Close();
  }

  Result<SpanContext> Extract(const platform::http::Headers& headers) const override {
    std::optional<SpanContext> context;
    std::vector<std::pair<std::string, std::string>> baggage;
    std::string debug_id;
    // The headers may come in any order, so baggage is collected apart and joined to the context
    // after the loop.
    for (const auto& field : headers.All()) {
      const std::string name = Lower(field.name);
      if (name == trace_header_) {
        auto parsed = ParseTraceContext(Unescaped(field.value));
        // A malformed trace header fails the whole extraction, even if baggage or a debug id is
        // also present.
        if (!parsed) return std::unexpected(parsed.error());
        context = std::move(*parsed);
      } else if (!baggage_prefix_.empty() && name.starts_with(baggage_prefix_)) {
        // The key is cut from the lower-case name, so "X-Bag-User" with the prefix "x-bag-" gives
        // "user". The prefix has to be non-empty, as an empty one would match every header.
        baggage.emplace_back(name.substr(baggage_prefix_.size()), Unescaped(field.value));
      } else if (name == debug_header_) {
        debug_id = std::string(field.value);
      } else if (name == baggage_header_) {
        // "key=value, key=value"
        std::string_view list = field.value;
        while (!list.empty()) {
          std::size_t comma = list.find(',');
          std::string_view item = list.substr(0, comma);
          // The list moves on before the item is examined, so skipping an item without an equals
          // sign cannot loop forever.
          list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
          std::size_t equals = item.find('=');
          if (equals == std::string_view::npos) continue;
          auto trim = [](std::string_view t) {
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            return std::string(t);
          };
          // Only spaces are trimmed: " zone = eu" gives "zone" and "eu". Unlike the prefixed
          // headers, these keys keep their case and the values are not unescaped.
          baggage.emplace_back(trim(item.substr(0, equals)), trim(item.substr(equals + 1)));
        }
      }
    }
    if (!context) {
      if (baggage.empty() && debug_id.empty()) {
        return Fail(std::string(kSpanContextNotFound), ErrorKind::kNotFound);
      }
      context.emplace();  // a trace to begin: debug or with baggage
      // The trace ids stay zero, which tells StartSpan to begin a trace. With a valid trace header
      // the debug id is not used.
      context->debug_id = std::move(debug_id);
    }
    for (auto& [key, value] : baggage) SetBaggage(*context, std::move(key), std::move(value));
    return *context;
  }

  Status Inject(const SpanContext& c, platform::http::Headers& headers) const override {
    // Without a trace id nothing is written, baggage included, and this is not an error.
    if (c.trace_id_low == 0 && c.trace_id_high == 0) return Ok();
    int flags = (c.sampled.value_or(false) ? 1 : 0) | (c.debug ? 2 : 0);
    headers.Set(conf_.headers.trace_context_header,
                fmt::format("{}:{}:{}:{:x}", TraceIdHex(c), Hex64(c.span_id),
                            Hex64(c.parent_id.value_or(0)), flags));
    for (const auto& [key, value] : c.baggage) {
      // The value is query-escaped, but the key goes into the header name as it is.
      headers.Set(conf_.headers.baggage_prefix + key, percent::QueryEscape(value));
    }
    return Ok();
  }

  std::unique_ptr<Span> StartSpan(std::string operation, StartOptions options) override {
    SpanContext c;
    std::vector<Tag> tags;
    const SpanContext* parent = options.child_of ? &*options.child_of : nullptr;
    // A context made only of baggage or a debug id has zero trace ids and takes the other branch,
    // although a parent is present.
    if (parent && (parent->trace_id_low != 0 || parent->trace_id_high != 0)) {
      c.trace_id_high = parent->trace_id_high;
      c.trace_id_low = parent->trace_id_low;
      c.parent_id = parent->span_id;
      // The caller's decision is kept and the sampler is not asked, so the trace is not recorded
      // in part. An undecided parent counts as not sampled.
      c.sampled = parent->sampled.value_or(false);
      c.debug = parent->debug;
    } else {
      // New traces get a 64-bit id; the high half stays zero.
      c.trace_id_low = NewId();
      if (parent && !parent->debug_id.empty()) {
        // The caller asked for this trace to be recorded whatever the sampler says.
        c.sampled = !conf_.disabled;
        // Disabling the tracer turns off the recording of a debug trace, but the debug flag is
        // still passed on.
        c.debug = true;
        tags.push_back(Tag::String(conf_.headers.debug_header, parent->debug_id));
      } else if (conf_.disabled || !sampler_) {
        c.sampled = false;
      } else {
        auto decision = sampler_->IsSampled(c.trace_id_low, operation);
        c.sampled = decision.sampled;
        // The sampler's tags go on the first span of a sampled trace, ahead of the caller's own.
        if (decision.sampled) tags = std::move(decision.tags);
      }
    }
    // Baggage is taken over from the parent context even when a new trace begins.
    if (parent) c.baggage = parent->baggage;
    // The first span of a new trace reuses the trace id as its span id; a span with a parent gets
    // a fresh one.
    c.span_id = c.parent_id || c.trace_id_high != 0 ? NewId() : c.trace_id_low;
    for (auto& [key, value] : options.tags) tags.push_back(Tag::String(key, value));
    return std::make_unique<JaegerSpan>(reporter_, std::move(operation), std::move(c),
                                        std::move(tags), conf_.log_spans);
  }

 private:
  // Must stay the first member: the names below are initialised from it, and members are
  // initialised in the order of their declaration.
  const JaegerConfig conf_;
  const std::string trace_header_;
  const std::string debug_header_;
  const std::string baggage_header_;
  const std::string baggage_prefix_;
  std::unique_ptr<JaegerSampler> sampler_;
  // Shared with the spans, so one that outlives the tracer still has a valid reporter.
  std::shared_ptr<platform::jaeger::Reporter> reporter_;
};

}  // namespace

JaegerConfig LoadJaegerConfig(const std::map<std::string, Json>& options) {
  YAML::Emitter out;
  Json tree = Json::object();
  // The options are gathered into one object so that they are emitted as a single YAML map.
  for (const auto& [key, value] : options) tree[key] = value;
  EmitJson(out, tree);
  JaegerConfig conf;
  YAML::Node root;
  try {
    root = YAML::Load(out.c_str());
  } catch (const YAML::Exception&) {
    // If the text cannot be loaded, every setting keeps its default.
    return conf;
  }
  Read(root, "serviceName", conf.service_name);
  Read(root, "disabled", conf.disabled);
  if (root["tags"] && root["tags"].IsSequence()) {
    for (const auto& tag : root["tags"]) {
      std::string key;
      Read(tag, "key", key);
      // An entry without a key is dropped. This also covers entries that are not maps, as Read
      // leaves the key empty for them before "value" is looked up.
      if (!key.empty()) conf.tags.push_back(ReadTag(key, tag["value"]));
    }
  }
  // A missing section gives a node that tests false, and Read then leaves the defaults.
  const YAML::Node sampler = root["sampler"];
  Read(sampler, "type", conf.sampler.type);
  Read(sampler, "param", conf.sampler.param);
  Read(sampler, "samplingServerURL", conf.sampler.sampling_server_url);
  ReadDuration(sampler, "samplingRefreshInterval", conf.sampler.refresh_interval);
  Read(sampler, "maxOperations", conf.sampler.max_operations);
  const YAML::Node reporter = root["reporter"];
  // Read as a signed number first, so that zero and negative sizes can be ignored; cast directly,
  // -1 would become a huge size.
  int queue_size = 0;
  Read(reporter, "queueSize", queue_size);
  if (queue_size > 0) conf.reporter.queue_size = static_cast<std::size_t>(queue_size);
  ReadDuration(reporter, "bufferflushinterval", conf.reporter.flush_interval);
  Read(reporter, "logSpans", conf.log_spans);
  Read(reporter, "localAgentHostPort", conf.reporter.agent_host_port);
  Read(reporter, "collectorEndpoint", conf.reporter.collector_endpoint);
  Read(reporter, "user", conf.reporter.user);
  Read(reporter, "password", conf.reporter.password);
  if (reporter && reporter.IsMap() && reporter["http_headers"] &&
      reporter["http_headers"].IsMap()) {
    for (const auto& header : reporter["http_headers"]) {
      // Each pair is converted on its own, so one that does not convert is skipped without losing
      // the others.
      try {
        conf.reporter.http_headers.emplace_back(header.first.as<std::string>(),
                                                header.second.as<std::string>());
      } catch (const YAML::Exception&) {
      }
    }
  }
  const YAML::Node headers = root["headers"];
  Read(headers, "jaegerDebugHeader", conf.headers.debug_header);
  Read(headers, "jaegerBaggageHeader", conf.headers.baggage_header);
  Read(headers, "TraceContextHeaderName", conf.headers.trace_context_header);
  Read(headers, "traceBaggageHeaderPrefix", conf.headers.baggage_prefix);
  // A name set to the empty string falls back to its default, so the tracer never looks for or
  // writes a nameless header.
  const JaegerHeaders defaults;
  if (conf.headers.debug_header.empty()) conf.headers.debug_header = defaults.debug_header;
  if (conf.headers.baggage_header.empty()) conf.headers.baggage_header = defaults.baggage_header;
  if (conf.headers.trace_context_header.empty()) {
    conf.headers.trace_context_header = defaults.trace_context_header;
  }
  if (conf.headers.baggage_prefix.empty()) conf.headers.baggage_prefix = defaults.baggage_prefix;
  return conf;
}

Result<std::shared_ptr<Tracer>> InitJaeger(const std::string& service,
                                           const std::map<std::string, Json>& options) {
  JaegerConfig conf = LoadJaegerConfig(options);
  // The service has to be settled before the check below and before the sampler and the process
  // take the name.
  if (!service.empty()) conf.service_name = service;
  if (conf.service_name.empty()) {
    return Fail("no service name provided", ErrorKind::kInvalidArgument);
  }
  // Returns before the sampler and reporter are made, so their settings cannot cause an error
  // while tracing is disabled.
  if (conf.disabled) {
    return std::shared_ptr<Tracer>(
        std::make_shared<JaegerTracer>(std::move(conf), nullptr, nullptr));
  }
  auto sampler = MakeJaegerSampler(conf.sampler, conf.service_name);
  if (!sampler) return std::unexpected(sampler.error());
  platform::jaeger::Process process{.service_name = conf.service_name};
  // The host name comes first, then the configured tags in their order. If it could not be read,
  // the tag is sent with an empty value.
  process.tags.push_back(Tag::String("hostname", HostName()));
  for (const auto& tag : conf.tags) process.tags.push_back(tag);
  auto reporter = platform::jaeger::Reporter::Open(std::move(process), conf.reporter);
  // The sampler already exists at this point, so it is closed before the error is returned.
  if (!reporter) {
    (*sampler)->Close();
    return std::unexpected(reporter.error());
  }
  std::shared_ptr<platform::jaeger::Reporter> shared = std::move(*reporter);
  // The configuration is moved only here, after the sampler and the reporter have been built from
  // it.
  return std::shared_ptr<Tracer>(
      std::make_shared<JaegerTracer>(std::move(conf), std::move(*sampler), std::move(shared)));
}

}  // namespace orv::gatewaylib::trace
