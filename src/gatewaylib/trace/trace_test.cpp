/*
 * Tests B3 header parsing, the Zipkin samplers, the choice of tracer by kind and a traced request
 * from set-up to the collector. The first two are tables of cases run through one loop, and the
 * last sends real posts to a local HTTP stub. The manager's flag and tables are process-wide, so
 * the test that expects tracing to be off stands before the one that calls SetUp with it enabled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "gatewaylib/trace/b3.hpp"
#include "gatewaylib/trace/jaeger_tracer.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "gatewaylib/trace/zipkin_tracer.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::trace {
namespace {

using record::Json;

// Fields are added one by one in the order given, so a case can repeat a name, as the one with
// both "b3" and "B3" does.
platform::http::Headers HeadersOf(std::vector<std::pair<std::string, std::string>> fields) {
  platform::http::Headers h;
  for (auto& [name, value] : fields) h.Add(name, value);
  return h;
}

// Each case is parsed and then written back in the single-header form, trace-span-sampled-parent.
// The "multiple" case shows the conversion: its four headers become one value, with "true" written
// as 1 and the parent id last.
TEST(B3, HeadersReadAndWritten) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string b3;  // what the context writes back; "!" for an error
  } cases[] = {
      {"single, all parts",
       {{"b3", "80f198ee56343ba864fe8b2a57d3eff7-e457b5a2e4d86bd1-1-05e3ac9a4f6e3b90"}},
       "80f198ee56343ba864fe8b2a57d3eff7-e457b5a2e4d86bd1-1-05e3ac9a4f6e3b90"},
      {"single, debug", {{"b3", "a3ce929d0e0e4736-00f067aa0ba902b7-d"}},
       "a3ce929d0e0e4736-00f067aa0ba902b7-d"},
      {"single, sampling alone", {{"b3", "0"}}, "0"},
      {"multiple", {{"X-B3-TraceId", "a3ce929d0e0e4736"}, {"x-b3-spanid", "00f067aa0ba902b7"},
                    {"X-B3-ParentSpanId", "0000000000000001"}, {"X-B3-Sampled", "true"}},
       "a3ce929d0e0e4736-00f067aa0ba902b7-1-0000000000000001"},
      {"b3 wins over a different trace id",
       {{"X-B3-TraceId", "1111111111111111"}, {"X-B3-SpanId", "2222222222222222"},
        {"b3", "a3ce929d0e0e4736-00f067aa0ba902b7"}},
       "a3ce929d0e0e4736-00f067aa0ba902b7"},
      {"later value of a name counts",
       {{"b3", "zz"}, {"B3", "a3ce929d0e0e4736-00f067aa0ba902b7-0"}},
       "a3ce929d0e0e4736-00f067aa0ba902b7-0"},
      {"no headers", {}, "!"},
      {"span without trace", {{"X-B3-SpanId", "00f067aa0ba902b7"}}, "!"},
      {"bad hex", {{"b3", "a3ce929d0e0e473g-00f067aa0ba902b7"}}, "!"},
      {"zero trace id", {{"b3", "0000000000000000-00f067aa0ba902b7"}}, "!"},
      {"too many parts", {{"b3", "a3ce929d0e0e4736-00f067aa0ba902b7-1-0000000000000001-9"}}, "!"},
      {"bad sampled", {{"X-B3-TraceId", "a3"}, {"X-B3-SpanId", "b4"}, {"X-B3-Sampled", "yes"}},
       "!"},
  };
  for (const auto& c : cases) {
    auto context = ExtractB3(HeadersOf(c.headers));
    // Only the failure is checked, not its message, since the cases differ in what is wrong with
    // them.
    if (c.b3 == "!") {
      EXPECT_FALSE(context) << c.name;
      continue;
    }
    ASSERT_TRUE(context) << c.name << ": " << context.error().message;
    EXPECT_EQ(EncodeB3Single(*context), c.b3) << c.name;
  }
  // A context that carries nothing encodes to an empty string and not to a row of zeros.
  EXPECT_EQ(EncodeB3Single(SpanContext{}), "");
}

// A case either names part of the expected error or gives the number of ids out of 1000 that must
// be sampled. With mod 4 one id in four passes, so 1000 / 4 = 250; mod 0 and the empty name sample
// everything. The rates 0.005 and 0.00001 are above zero but too small for their samplers, and
// "Mod" fails because names are case-sensitive.
TEST(ZipkinSamplers, KindsAndTheirLimits) {
  struct Case {
    std::string_view name;
    double rate = 0;
    std::uint64_t mod = 0;
    std::string_view error;
    int sampled_of_1000 = -1;  // over ids 1..1000; -1: not counted
  } cases[] = {
      {.name = "", .sampled_of_1000 = 1000},
      {.name = "mod", .mod = 0, .sampled_of_1000 = 1000},
      {.name = "mod", .mod = 4, .sampled_of_1000 = 250},
      {.name = "count", .rate = 0, .sampled_of_1000 = 0},
      {.name = "count", .rate = 0.25, .sampled_of_1000 = 250},  // 25 of every 100 decisions
      {.name = "count", .rate = 0.005, .error = "count sampler rate"},
      {.name = "boundary", .rate = 1, .sampled_of_1000 = 1000},
      {.name = "boundary", .rate = 0.00001, .error = "boundary sampler rate"},
      {.name = "Mod", .error = "zipkin: unknown sampler Mod"},
  };
  for (const auto& c : cases) {
    auto sampler = GetSampler({.Name = std::string(c.name), .Rate = c.rate, .Mod = c.mod});
    if (!c.error.empty()) {
      ASSERT_FALSE(sampler) << c.name;
      EXPECT_NE(sampler.error().message.find(c.error), std::string::npos)
          << sampler.error().message;
      continue;
    }
    ASSERT_TRUE(sampler) << c.name;
    int sampled = 0;
    // One sampler instance sees all the ids in turn, which the count sampler needs because it
    // works over runs of 100 decisions.
    for (std::uint64_t id = 1; id <= 1000; ++id) sampled += (*sampler)(id) ? 1 : 0;
    EXPECT_EQ(sampled, c.sampled_of_1000) << c.name << " " << c.rate;
  }
  // The boundary sampler decides by the id alone: the same id, the same answer.
  auto boundary = GetSampler({.Name = "boundary", .Rate = 0.5, .Salt = 7});
  ASSERT_TRUE(boundary);
  // The ids include the largest 64-bit value, to cover the top of the range.
  for (std::uint64_t id : {1ull, 99ull, 0xffffffffffffffffull}) {
    EXPECT_EQ((*boundary)(id), (*boundary)(id));
  }
}

TEST(Tracing, OffByDefaultAndTracersByKind) {
  // Refused before any configuration is looked up, because the flag is still off.
  auto added = AddTracer("", "orders");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, kManagerDisabled);
  platform::http::Request request;
  request.method = "GET";
  request.path = request.target = "/orders/1";
  request.remote_addr = "10.0.0.1:5000";
  // No tracer was stored for "orders", so TracerOf falls back to the no-op one and the root span
  // is real but has an empty context.
  auto spans = Root("orders", request);  // the no-op tracer still serves
  ASSERT_NE(spans->root, nullptr);
  EXPECT_TRUE(spans->root->Context().Empty());

  // The capital J matches neither known kind, so this is the no-op tracer and not an error.
  auto noop = Init("Jaeger", "svc", {});
  ASSERT_TRUE(noop);
  EXPECT_EQ((*noop)->Name(), "NoopTracer");
  // A known kind with unusable options does fail, unlike an unknown kind.
  auto missing_url = Init("zipkin", "svc", {{"reporter", Json::object()}});
  ASSERT_FALSE(missing_url);
  EXPECT_EQ(missing_url.error().message, "zipkin: missing url");
  auto jaeger_conf = LoadJaegerConfig({{"serviceName", "from-options"},
                                       {"sampler", {{"type", "const"}, {"param", 1}}},
                                       {"reporter", {{"logSpans", "not a flag"}}}});
  EXPECT_EQ(jaeger_conf.service_name, "from-options");
  EXPECT_EQ(jaeger_conf.sampler.type, "const");
  EXPECT_FALSE(jaeger_conf.log_spans);  // a value of the wrong kind keeps the default
  auto jaeger = Init("jaeger", "orders-api",
                     {{"serviceName", "from-options"}, {"sampler", {{"type", "const"}}}});
  ASSERT_TRUE(jaeger);
  EXPECT_EQ((*jaeger)->Name(), "jaeger");
  auto span = (*jaeger)->StartSpan("x", {});
  platform::http::Headers out;
  // A round trip through headers: what Inject writes, Extract of the same tracer must read back
  // with the span id unchanged.
  ASSERT_TRUE((*jaeger)->Inject(span->Context(), out));
  auto back = (*jaeger)->Extract(out);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->span_id, span->Context().span_id);
}

TEST(Tracing, ZipkinSpansReachTheCollector) {
  test_support::HttpStub collector({.status = 202, .body = ""});
  config::Tracer tracing{.Name = "zipkin", .Enabled = true};
  tracing.Options = {{"reporter", {{"url", collector.url() + "/api/v2/spans"}}}};
  trace::SetUp(tracing);
  // The empty name is the one SetUp registers its configuration under.
  ASSERT_TRUE(AddTracer("", "orders"));
  ASSERT_TRUE(AddTracer("", "orders"));  // kept, not rebuilt
  auto tracer = TracerOf("orders");
  EXPECT_EQ(tracer->Name(), "zipkin");

  platform::http::Request request;
  request.method = "POST";
  request.path = "/orders/1";
  request.target = "/orders/1?x=2";
  request.remote_addr = "10.0.0.1:5000";
  request.headers.Add("Content-Length", "12");
  // Makes the request part of a trace already under way: the root span must keep this trace id,
  // take the second part as its parent and stay sampled.
  request.headers.Add("b3", "a3ce929d0e0e4736-00f067aa0ba902b7-1");
  auto spans = Root("orders", request);
  auto step = StartSpan(*spans, "AuthKey");
  platform::http::Headers upstream;
  ASSERT_TRUE(Inject(*spans, *step, upstream));
  // The context goes out as one "b3" header, not as the X-B3 set.
  ASSERT_EQ(upstream.All().size(), 1u);
  EXPECT_EQ(upstream.All()[0].name, "b3");
  // The step ends before the root, which puts it first in what the collector receives.
  step->Finish();
  // Finished by hand because the record outlives CloseAll here; the second Finish from its
  // destructor does nothing.
  spans->root->Finish();
  CloseAll();  // sends what is queued

  Json sent = Json::array();
  // Spans are gathered over all posts, so the check does not depend on how they were batched.
  for (const auto& r : collector.Requests()) {
    EXPECT_EQ(r.Path(), "/api/v2/spans");
    for (const auto& span : record::ParseJsonOrDiscarded<Json>(r.body)) sent.push_back(span);
  }
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  const Json& child = sent[0];
  const Json& root = sent[1];
  EXPECT_EQ(root["traceId"], "a3ce929d0e0e4736");
  EXPECT_EQ(root["parentId"], "00f067aa0ba902b7");
  EXPECT_EQ(root["name"], "orders");
  EXPECT_EQ(root["localEndpoint"]["serviceName"], "orders");
  EXPECT_EQ(root["tags"],
            Json({{"from_ip", "10.0.0.1"}, {"method", "POST"}, {"endpoint", "/orders/1"},
                  {"raw_url", "/orders/1?x=2"}, {"size", "12"}}));
  EXPECT_EQ(child["name"], "AuthKey");
  EXPECT_EQ(child["parentId"], root["id"]);
  EXPECT_EQ(child["traceId"], root["traceId"]);
  // The upstream call sees the step as its parent: the incoming trace id, the step's id, the
  // inherited sampling decision 1, then the root's id as the step's own parent.
  EXPECT_EQ(upstream.Get("b3"), "a3ce929d0e0e4736-" + child["id"].get<std::string>() + "-1-" +
                                    root["id"].get<std::string>());
}

}  // namespace
}  // namespace orv::gatewaylib::trace
