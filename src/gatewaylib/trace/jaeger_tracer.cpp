#include "gatewaylib/trace/jaeger_tracer.hpp"

#include <charconv>
#include <random>

#include <yaml-cpp/yaml.h>

#include "fmt/format.h"
#include "gatewaylib/trace/b3.hpp"
#include "gatewaylib/trace/span_ids.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::trace {
namespace {

using record::Json;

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
    out << value.dump();
  }
}

template <class T>
void Read(const YAML::Node& node, const char* key, T& into) {
  try {
    if (node && node.IsMap() && node[key]) into = node[key].as<T>();
  } catch (const YAML::Exception&) {
    // A value of the wrong kind keeps the default.
  }
}

std::optional<std::uint64_t> Hex(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 16) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class JaegerSpan final : public Span {
 public:
  JaegerSpan(std::string name, SpanContext context, bool log_spans)
      : name_(std::move(name)), context_(context), log_spans_(log_spans) {}
  SpanContext Context() const override { return context_; }
  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (log_spans_ && context_.sampled.value_or(false)) {
      log::Get().Info(fmt::format("Reporting span {}:{}:{}:{} {}", TraceIdHex(context_),
                                  Hex64(context_.span_id), Hex64(context_.parent_id.value_or(0)),
                                  1, name_));
    }
  }
  void SetOperationName(std::string name) override { name_ = std::move(name); }
  void SetTag(std::string, std::string) override {}
  void LogFields(const Tags&) override {}

 private:
  std::string name_;
  SpanContext context_;
  bool log_spans_;
  bool finished_ = false;
};

class JaegerTracer final : public Tracer {
 public:
  explicit JaegerTracer(JaegerConfig conf) : conf_(std::move(conf)) {}
  std::string Name() const override { return "jaeger"; }
  void Close() override {}

  Result<SpanContext> Extract(const platform::http::Headers& headers) const override {
    std::string_view value = headers.Get(conf_.trace_context_header);
    if (value.empty()) return Fail(std::string(kSpanContextNotFound), ErrorKind::kNotFound);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      std::size_t colon = value.find(':', start);
      parts.push_back(value.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() != 4) return Fail("jaeger: malformed trace context", ErrorKind::kInvalidArgument);
    SpanContext c;
    std::string_view trace = parts[0];
    auto low = Hex(trace.size() > 16 ? trace.substr(trace.size() - 16) : trace);
    auto high = trace.size() > 16 ? Hex(trace.substr(0, trace.size() - 16))
                                  : std::optional<std::uint64_t>(0);
    auto span = Hex(parts[1]);
    auto parent = Hex(parts[2]);
    auto flags = Hex(parts[3]);
    if (!low || !high || !span || !parent || !flags || (*low == 0 && *high == 0)) {
      return Fail("jaeger: malformed trace context", ErrorKind::kInvalidArgument);
    }
    c.trace_id_low = *low;
    c.trace_id_high = *high;
    c.span_id = *span;
    if (*parent != 0) c.parent_id = *parent;
    c.sampled = (*flags & 1) != 0;
    c.debug = (*flags & 2) != 0;
    return c;
  }

  Status Inject(const SpanContext& c, platform::http::Headers& headers) const override {
    if (c.Empty()) return Ok();
    int flags = (c.sampled.value_or(false) ? 1 : 0) | (c.debug ? 2 : 0);
    headers.Set(conf_.trace_context_header,
                fmt::format("{}:{}:{}:{:x}", TraceIdHex(c), Hex64(c.span_id),
                            Hex64(c.parent_id.value_or(0)), flags));
    return Ok();
  }

  std::unique_ptr<Span> StartSpan(std::string operation, StartOptions options) override {
    SpanContext c;
    if (options.child_of && options.child_of->trace_id_low != 0) {
      c.trace_id_high = options.child_of->trace_id_high;
      c.trace_id_low = options.child_of->trace_id_low;
      c.parent_id = options.child_of->span_id;
      c.sampled = options.child_of->sampled;
      c.debug = options.child_of->debug;
    } else {
      c.trace_id_low = NewId();
    }
    c.span_id = NewId();
    if (!c.sampled) c.sampled = !conf_.disabled && Sample();
    return std::make_unique<JaegerSpan>(std::move(operation), c, conf_.log_spans);
  }

 private:
  bool Sample() const {
    if (conf_.sampler_type == "const") return conf_.sampler_param != 0;
    double rate = conf_.sampler_type == "probabilistic" ? conf_.sampler_param : 0.001;
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0, 1)(generator) < rate;
  }

  JaegerConfig conf_;
};

}  // namespace

JaegerConfig LoadJaegerConfig(const std::map<std::string, Json>& options) {
  YAML::Emitter out;
  Json tree = Json::object();
  for (const auto& [key, value] : options) tree[key] = value;
  EmitJson(out, tree);
  JaegerConfig conf;
  YAML::Node loaded;
  try {
    loaded = YAML::Load(out.c_str());
  } catch (const YAML::Exception&) {
    return conf;
  }
  const YAML::Node& root = loaded;
  Read(root, "serviceName", conf.service_name);
  Read(root, "disabled", conf.disabled);
  if (root["tags"] && root["tags"].IsSequence()) {
    for (const auto& tag : root["tags"]) {
      std::string key, value;
      Read(tag, "key", key);
      Read(tag, "value", value);
      if (!key.empty()) conf.tags.emplace_back(key, value);
    }
  }
  Read(root["sampler"], "type", conf.sampler_type);
  Read(root["sampler"], "param", conf.sampler_param);
  Read(root["reporter"], "logSpans", conf.log_spans);
  Read(root["reporter"], "localAgentHostPort", conf.local_agent_host_port);
  Read(root["reporter"], "collectorEndpoint", conf.collector_endpoint);
  Read(root["headers"], "TraceContextHeaderName", conf.trace_context_header);
  if (conf.trace_context_header.empty()) conf.trace_context_header = "uber-trace-id";
  return conf;
}

Result<std::shared_ptr<Tracer>> InitJaeger(const std::string& service,
                                           const std::map<std::string, Json>& options) {
  JaegerConfig conf = LoadJaegerConfig(options);
  if (!service.empty()) conf.service_name = service;
  if (conf.service_name.empty()) {
    return Fail("no service name provided", ErrorKind::kInvalidArgument);
  }
  return std::shared_ptr<Tracer>(std::make_shared<JaegerTracer>(std::move(conf)));
}

}  // namespace orv::gatewaylib::trace
