#include <gtest/gtest.h>

#include <thread>

#include "fmt/format.h"
#include "gatewaylib/trace/jaeger_sampler.hpp"
#include "gatewaylib/trace/jaeger_tracer.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/jaeger_standin.hpp"

namespace orv::gatewaylib::trace {
namespace {

using record::Json;

// Brings a tag's value to text so that the table below can hold one column for bools, numbers and
// strings. std::to_string prints a double with six decimals, which is why a param of 3 is expected
// as "3.000000".
std::string TagText(const platform::jaeger::Tag& tag) {
  switch (tag.kind) {
    case platform::jaeger::Tag::Kind::kBool:
      return tag.flag ? "true" : "false";
    case platform::jaeger::Tag::Kind::kDouble:
      return std::to_string(tag.real);
    default:
      return tag.text;
  }
}

TEST(JaegerSamplers, KindsTheirDecisionsAndTags) {
  struct Case {
    std::string type;
    double param;
    int sampled_of_ten;      // decisions for ten traces in a row; -1: an error
    std::string param_text;  // "sampler.param" of a sampled trace
  } cases[] = {
      {"const", 1, 10, "true"},
      {"const", 0, 0, ""},
      {"probabilistic", 1, 10, "1.000000"},
      {"probabilistic", 0, 0, ""},
      {"probabilistic", 1.5, -1, ""},
      {"ratelimiting", 3, 3, "3.000000"},    // a bucket of three, refilled slowly
      {"ratelimiting", 0.5, 1, "0.500000"},  // at least one
      {"Const", 1, -1, ""},
  };
  for (const auto& c : cases) {
    auto sampler = MakeJaegerSampler({.type = c.type, .param = c.param}, "svc");
    // A negative count marks a configuration that must be refused when the sampler is made: a
    // probability of 1.5, or "Const", since type names are matched with their case.
    if (c.sampled_of_ten < 0) {
      EXPECT_FALSE(sampler) << c.type << " " << c.param;
      continue;
    }
    ASSERT_TRUE(sampler) << c.type;
    int sampled = 0;
    for (std::uint64_t id = 1; id <= 10; ++id) {
      // The multiplier repeats one hex digit through the whole id, from 0x1111... for 1 to
      // 0xaaaa... for 10, so the ids are spread over the 64-bit range and the product never
      // overflows.
      auto decision = (*sampler)->IsSampled(id * 0x1111111111111111ull, "op");
      if (!decision.sampled) continue;
      ++sampled;
      // The size is asserted, not just expected, because the lines below index both tags.
      ASSERT_EQ(decision.tags.size(), 2u);
      EXPECT_EQ(decision.tags[0].key, "sampler.type");
      EXPECT_EQ(decision.tags[0].text, c.type);
      EXPECT_EQ(decision.tags[1].key, "sampler.param");
      EXPECT_EQ(TagText(decision.tags[1]), c.param_text) << c.type;
    }
    EXPECT_EQ(sampled, c.sampled_of_ten) << c.type << " " << c.param;
  }
  // The message is compared in full, so it must go on naming the type that was asked for.
  auto unknown = MakeJaegerSampler({.type = "sometimes"}, "svc");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown sampler type sometimes");
}

// The remote sampler asks for the service's strategy and, once answered, samples each
// operation at its own rate, with the lower bound for the rest.
TEST(JaegerSamplers, RemoteStrategyPerOperation) {
  test_support::JaegerStandIn server;
  // With a default probability of 0 only "orders" has a rate of its own; a different operation can
  // be sampled through the lower bound alone.
  server.SetSamplingAnswer(
      {{"strategyType", "PROBABILISTIC"},
       {"operationSampling",
        {{"defaultSamplingProbability", 0},
         {"defaultLowerBoundTracesPerSecond", 0.001},
         {"perOperationStrategies",
          {{{"operation", "orders"}, {"probabilisticSampling", {{"samplingRate", 1}}}}}}}}});
  auto sampler = MakeJaegerSampler({.type = "remote",
                                    .param = 0.000001,
                                    .sampling_server_url = server.url() + "/sampling",
                                    .refresh_interval = std::chrono::milliseconds(50)},
                                   "orders api");
  ASSERT_TRUE(sampler);
  // Until the answer is in, the initial rate (almost never) holds.
  SamplingDecision decision;
  // The strategy arrives in the background, so the decision is polled: up to 500 tries 10 ms
  // apart, about five seconds, before the test gives up.
  for (int i = 0; i < 500 && !decision.sampled; ++i) {
    decision = (*sampler)->IsSampled(0x7fffffffffffff00ull, "orders");
    if (!decision.sampled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(decision.sampled);
  EXPECT_EQ(decision.tags[0].text, "probabilistic");
  EXPECT_EQ(decision.tags[1].real, 1);
  // Another operation: the default rate (none) with one trace let through by the lower bound.
  auto first = (*sampler)->IsSampled(0x7fffffffffffff00ull, "refunds");
  // At 0.001 traces a second the next allowance is some 1000 seconds away, so a second call made
  // at once has to be refused.
  auto second = (*sampler)->IsSampled(0x7fffffffffffff00ull, "refunds");
  EXPECT_TRUE(first.sampled);
  EXPECT_EQ(first.tags[0].text, "lowerbound");
  EXPECT_FALSE(second.sampled);
  (*sampler)->Close();
  // The flag keeps the loop from passing emptily when the server recorded no sampling request.
  bool asked = false;
  for (const auto& record : server.Received()) {
    if (record["via"] == "sampling") {
      asked = true;
      EXPECT_EQ(record["path"], "/sampling");
      // The space in "orders api" must arrive query-escaped as a plus sign.
      EXPECT_EQ(record["query"], "service=orders+api");
    }
  }
  EXPECT_TRUE(asked);
}

platform::http::Headers JaegerHeadersOf(std::vector<std::pair<std::string, std::string>> fields) {
  platform::http::Headers h;
  for (auto& [name, value] : fields) h.Add(name, value);
  return h;
}

// The four header names of "headers", read and written.
TEST(JaegerHeaders, ContextBaggageAndDebugUnderConfiguredNames) {
  auto tracer = InitJaeger("svc", {{"sampler", {{"type", "const"}, {"param", 0}}},
                                   {"headers",
                                    {{"TraceContextHeaderName", "x-trace"},
                                     {"traceBaggageHeaderPrefix", "x-bag-"},
                                     {"jaegerDebugHeader", "x-debug"},
                                     {"jaegerBaggageHeader", "x-baggage"}}}});
  ASSERT_TRUE(tracer) << tracer.error().message;
  auto& t = **tracer;

  // The header names differ in case from the configured ones on purpose, as Extract compares them
  // in lower case. The ids are short hex numbers, the parent 0 stands for none, and flags 1 means
  // sampled.
  auto continued = t.Extract(JaegerHeadersOf({{"X-Trace", "abc:def:0:1"},
                                              {"X-Bag-User", "ann%20b"},
                                              {"x-baggage", "team=blue, zone = eu"}}));
  ASSERT_TRUE(continued) << continued.error().message;
  EXPECT_EQ(continued->trace_id_low, 0xabcu);
  EXPECT_EQ(continued->span_id, 0xdefu);
  EXPECT_EQ(continued->sampled, true);
  // The const 0 sampler would refuse a new trace, but a child takes the decision of its parent, so
  // this span is sampled and the injected flags end in 1.
  auto child = t.StartSpan("step", {.child_of = *continued});
  platform::http::Headers out;
  ASSERT_TRUE(t.Inject(child->Context(), out));
  // Ids go out padded to 16 digits, so "abc" comes back as 0000000000000abc, and the extracted
  // span id def moves to the parent position.
  EXPECT_EQ(out.Get("x-trace"),
            "0000000000000abc:" + fmt::format("{:016x}", child->Context().span_id) +
                ":0000000000000def:1");
  // The value "ann%20b" was decoded to "ann b" on the way in and is query-escaped on the way out,
  // hence the plus sign.
  EXPECT_EQ(out.Get("x-bag-user"), "ann+b");
  EXPECT_EQ(out.Get("x-bag-team"), "blue");
  EXPECT_EQ(out.Get("x-bag-zone"), "eu");
  // Once another name is configured, the default header is no longer written.
  EXPECT_EQ(out.Get("uber-trace-id"), "");

  // A debug id alone begins a new trace that is recorded whatever the sampler says.
  auto debug = t.Extract(JaegerHeadersOf({{"x-debug", "look-here"}}));
  ASSERT_TRUE(debug);
  auto root = t.StartSpan("svc", {.child_of = *debug});
  EXPECT_NE(root->Context().trace_id_low, 0u);
  EXPECT_EQ(root->Context().sampled, true);
  EXPECT_TRUE(root->Context().debug);

  // Three contexts that must fail: no known header at all, three parts in place of four, and a
  // trace id of zero.
  EXPECT_FALSE(t.Extract(JaegerHeadersOf({})));
  EXPECT_FALSE(t.Extract(JaegerHeadersOf({{"x-trace", "abc:def:0"}})));
  EXPECT_FALSE(t.Extract(JaegerHeadersOf({{"x-trace", "0:def:0:1"}})));
  // The fallback is true, so a decision left unset would fail here as well as a positive one.
  EXPECT_FALSE(t.StartSpan("svc", {})->Context().sampled.value_or(true));  // const 0
  t.Close();
}

TEST(JaegerConfig, ReadAsTheClientReadsIt) {
  // The options mix the accepted notations: the flush interval is a plain count of nanoseconds,
  // 250000000 for 250 ms, while the refresh interval "1m30s" is 60 plus 30 seconds.
  auto conf = LoadJaegerConfig(
      {{"serviceName", "from-options"},
       {"tags", {{{"key", "zone"}, {"value", "eu"}}, {{"key", "shard"}, {"value", 7}}}},
       {"sampler",
        {{"type", "remote"},
         {"param", 0.5},
         {"samplingServerURL", "http://s/sampling"},
         {"samplingRefreshInterval", "1m30s"},
         {"maxOperations", 10}}},
       {"reporter",
        {{"queueSize", 7},
         {"bufferflushinterval", 250000000},
         {"localAgentHostPort", "a:1"},
         {"collectorEndpoint", "http://c/api/traces"},
         {"user", "u"},
         {"password", "p"},
         {"http_headers", {{"X-A", "1"}}}}}});
  EXPECT_EQ(conf.service_name, "from-options");
  ASSERT_EQ(conf.tags.size(), 2u);
  EXPECT_EQ(conf.tags[0].text, "eu");
  // The unquoted 7 becomes a number tag, while "eu" stays text.
  EXPECT_EQ(conf.tags[1].kind, platform::jaeger::Tag::Kind::kLong);
  EXPECT_EQ(conf.tags[1].number, 7);
  EXPECT_EQ(conf.sampler.sampling_server_url, "http://s/sampling");
  EXPECT_EQ(conf.sampler.refresh_interval, std::chrono::seconds(90));
  EXPECT_EQ(conf.sampler.max_operations, 10);
  EXPECT_EQ(conf.reporter.queue_size, 7u);
  EXPECT_EQ(conf.reporter.flush_interval, std::chrono::milliseconds(250));
  EXPECT_EQ(conf.reporter.agent_host_port, "a:1");
  EXPECT_EQ(conf.reporter.collector_endpoint, "http://c/api/traces");
  EXPECT_EQ(conf.reporter.user, "u");
  EXPECT_EQ(conf.reporter.password, "p");
  ASSERT_EQ(conf.reporter.http_headers.size(), 1u);
  EXPECT_EQ(conf.reporter.http_headers[0].second, "1");
  // No "headers" section was given, so the default name must survive.
  EXPECT_EQ(conf.headers.trace_context_header, "uber-trace-id");
}

// A request's root span and a step below it reach the agent: the trace the caller began, the
// parent ids, the operation names and the tags; the process is the API with the "tags".
TEST(JaegerTracing, SpansOfARequestReachTheAgent) {
  test_support::JaegerStandIn agent;
  config::Tracer tracing{.Name = "jaeger", .Enabled = true};
  tracing.Options = {
      {"serviceName", "ignored"},
      {"sampler", {{"type", "const"}, {"param", 1}}},
      {"tags", {{{"key", "zone"}, {"value", "eu"}}}},
      {"reporter",
       {{"localAgentHostPort", agent.agent_address()}, {"bufferflushinterval", "50ms"}}}};
  trace::SetUp(tracing);
  // The tracer is registered under the name "orders", which must replace the configured "ignored"
  // as the reported service name.
  ASSERT_TRUE(AddTracer("", "orders"));

  platform::http::Request request;
  request.method = "POST";
  request.path = "/orders/1";
  request.target = "/orders/1?x=2";
  request.remote_addr = "10.0.0.1:5000";
  request.headers.Add("Content-Length", "12");
  request.headers.Add("uber-trace-id", "a3ce929d0e0e4736:00f067aa0ba902b7:0:1");
  auto spans = Root("orders", request);
  auto step = StartSpan(*spans, "AuthKey");
  // The step finishes before the root, and the checks below count on that order: sent[0] is the
  // step and sent[1] the root.
  step->Finish();
  spans->root->Finish();
  Json sent = agent.WaitForSpans(2);
  // The shared tracing state is torn down before the first ASSERT, because a failed ASSERT leaves
  // the function at once and would hand this set-up on to later tests.
  CloseAll();
  trace::SetUp({});
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  const Json& child = sent[0];
  const Json& root = sent[1];
  EXPECT_EQ(root["operationName"], "orders");
  // The id travels as a signed 64-bit number. 0xa3ce929d0e0e4736 has its top bit set and so reads
  // as negative, and the cast restores the unsigned value.
  EXPECT_EQ(static_cast<std::uint64_t>(root["traceIdLow"].get<std::int64_t>()),
            0xa3ce929d0e0e4736u);
  EXPECT_EQ(root["parentSpanId"], 0x00f067aa0ba902b7);
  EXPECT_EQ(root["flags"], 1);
  // The list is compared whole, which also shows that a continued trace gets no sampler tags,
  // although a const sampler is configured.
  EXPECT_EQ(root["tags"], record::ParseJsonOrThrow<Json>(R"([
      {"key": "from_ip", "vType": 0, "vStr": "10.0.0.1"},
      {"key": "method", "vType": 0, "vStr": "POST"},
      {"key": "endpoint", "vType": 0, "vStr": "/orders/1"},
      {"key": "raw_url", "vType": 0, "vStr": "/orders/1?x=2"},
      {"key": "size", "vType": 3, "vLong": 12}])"));
  EXPECT_EQ(child["operationName"], "AuthKey");
  EXPECT_EQ(child["parentSpanId"], root["spanId"]);
  EXPECT_EQ(child["traceIdLow"], root["traceIdLow"]);
  EXPECT_EQ(root["process"]["serviceName"], "orders");
  // The configured tags are added after the host name, so "zone" is expected last.
  EXPECT_EQ(root["process"]["tags"].back(),
            record::ParseJsonOrThrow<Json>(R"({"key": "zone", "vType": 0, "vStr": "eu"})"));
}

// A new trace carries the sampler's tags on its first span.
TEST(JaegerTracing, ANewTraceIsTaggedByItsSampler) {
  test_support::JaegerStandIn collector;
  auto tracer =
      InitJaeger("svc", {{"sampler", {{"type", "probabilistic"}, {"param", 1}}},
                         {"reporter", {{"collectorEndpoint", collector.url() + "/api/traces"}}}});
  ASSERT_TRUE(tracer) << tracer.error().message;
  (*tracer)->StartSpan("svc", {.tags = {{"k", "v"}}})->Finish();
  (*tracer)->Close();
  Json sent = collector.WaitForSpans(1);
  ASSERT_EQ(sent.size(), 1u);
  // The first span of a new trace has no parent, reported as 0, and takes the low half of the
  // trace id as its own id.
  EXPECT_EQ(sent[0]["parentSpanId"], 0);
  EXPECT_EQ(sent[0]["spanId"], sent[0]["traceIdLow"]);
  // The order matters in this comparison: the sampler's tags come first, then those passed to
  // StartSpan.
  EXPECT_EQ(sent[0]["tags"], record::ParseJsonOrThrow<Json>(R"([
      {"key": "sampler.type", "vType": 0, "vStr": "probabilistic"},
      {"key": "sampler.param", "vType": 1, "vDouble": 1.0},
      {"key": "k", "vType": 0, "vStr": "v"}])"));
}

}  // namespace
}  // namespace orv::gatewaylib::trace
