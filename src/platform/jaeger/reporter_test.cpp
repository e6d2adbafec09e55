#include "platform/jaeger/reporter.hpp"

#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/jaeger_standin.hpp"

namespace orv::platform::jaeger {
namespace {

using record::Json;

// The pad tag makes `tag_bytes` a lower bound for the encoded size. With i = 3 the span is "op3"
// with span id 4, half = 1.5, odd = true and the event "e3".
Span SpanNumbered(int i, std::size_t tag_bytes) {
  // The top bit is set so that the id is too large for a positive signed 64-bit value; a
  // conversion that lost it would show in the very first span.
  Span span{.trace_id_low = 0x8000000000000000ull + static_cast<std::uint64_t>(i),
            .trace_id_high = 7,
            .span_id = static_cast<std::uint64_t>(i) + 1,
            .parent_span_id = 0,
            .operation_name = "op" + std::to_string(i),
            .flags = 1,
            .start_time = 1781690400000000 + i,
            .duration = 10};
  // One tag of each of four value types. The checks below reach them by position, so their order
  // matters.
  span.tags = {Tag::String("pad", std::string(tag_bytes, 'x')), Tag::Long("i", i),
               Tag::Double("half", i / 2.0), Tag::Bool("odd", i % 2 == 1)};
  span.logs = {Log{.timestamp = 5, .fields = {Tag::String("event", "e" + std::to_string(i))}}};
  return span;
}

// Spans that do not fit one datagram go out in several, each within the agent's limit; a span
// too large for any datagram is dropped and counted.
TEST(JaegerReporter, AgentDatagramsStayWithinTheLimit) {
  test_support::JaegerStandIn agent;
  // The queue holds more than the 201 spans reported, and they stay below half of it (500), so
  // none is lost to a full queue.
  auto reporter = Reporter::Open({.service_name = "svc", .tags = {Tag::String("hostname", "h1")}},
                                 {.agent_host_port = agent.agent_address(),
                                  .queue_size = 1000,
                                  .flush_interval = std::chrono::milliseconds(50)});
  ASSERT_TRUE(reporter) << reporter.error().message;
  (*reporter)->Report(SpanNumbered(999, kMaxAgentDatagram));
  // The span before these has a pad tag that alone fills 65000 bytes. It goes first to show that
  // dropping it does not hold back the spans behind it.
  for (int i = 0; i < 200; ++i) (*reporter)->Report(SpanNumbered(i, 1000));
  (*reporter)->Close();
  // UDP brings the sender no acknowledgement, so the return of Close does not show that the agent
  // has read everything.
  Json spans = agent.WaitForSpans(200);
  ASSERT_EQ(spans.size(), 200u);
  EXPECT_EQ((*reporter)->Stats().too_large_dropped_spans, 1);
  const Json& first = spans[0];
  EXPECT_EQ(first["operationName"], "op0");
  EXPECT_EQ(static_cast<std::uint64_t>(first["traceIdLow"].get<std::int64_t>()),
            0x8000000000000000ull);  // unsigned ids travel as their signed bit pattern
  EXPECT_EQ(first["traceIdHigh"], 7);
  EXPECT_EQ(first["spanId"], 1);
  EXPECT_EQ(first["parentSpanId"], 0);
  EXPECT_EQ(first["flags"], 1);
  EXPECT_EQ(first["startTime"], 1781690400000000);
  EXPECT_EQ(first["duration"], 10);
  EXPECT_EQ(first["process"]["serviceName"], "svc");
  EXPECT_EQ(first["process"]["tags"],
            record::ParseJsonOrThrow<Json>(R"([{"key":"hostname","vType":0,"vStr":"h1"}])"));
  // Index 3 is odd, which makes the flag true, and 3 / 2.0 = 1.5 is exact in binary, so the double
  // can be compared for equality.
  const Json& third = spans[3];
  EXPECT_EQ(third["tags"][1], record::ParseJsonOrThrow<Json>(R"({"key":"i","vType":3,"vLong":3})"));
  EXPECT_EQ(third["tags"][2],
            record::ParseJsonOrThrow<Json>(R"({"key":"half","vType":1,"vDouble":1.5})"));
  EXPECT_EQ(third["tags"][3],
            record::ParseJsonOrThrow<Json>(R"({"key":"odd","vType":2,"vBool":true})"));
  EXPECT_EQ(third["logs"][0]["fields"][0]["vStr"], "e3");
  std::size_t datagrams = 0;
  for (const auto& record : agent.Received()) {
    ASSERT_EQ(record["via"], "agent");
    ASSERT_FALSE(record.contains("error")) << record.dump();
    EXPECT_EQ(record["call"], "emitBatch");
    EXPECT_EQ(record["type"], 4);  // one-way
    EXPECT_LE(record["size"].get<std::size_t>(), kMaxAgentDatagram);
    ++datagrams;
  }
  // The pad tags alone come to 200,000 bytes, and three full datagrams carry at most 195,000.
  EXPECT_GE(datagrams, 4u);  // 200 spans of over 1000 bytes each
}

TEST(JaegerReporter, CollectorGetsBinaryBatchesWithItsCredentialsAndHeaders) {
  test_support::JaegerStandIn collector;
  // Three spans are far below half of the default queue of 100, so they wait for the one-second
  // interval or for Close and leave together.
  auto reporter = Reporter::Open({.service_name = "svc"},
                                 {.collector_endpoint = collector.url() + "/api/traces",
                                  .user = "jaeger",
                                  .password = "s3cret",
                                  .http_headers = {{"X-Tenant", "blue"}}});
  ASSERT_TRUE(reporter) << reporter.error().message;
  for (int i = 0; i < 3; ++i) (*reporter)->Report(SpanNumbered(i, 10));
  (*reporter)->Close();
  Json spans = collector.WaitForSpans(3);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[2]["operationName"], "op2");
  EXPECT_EQ(spans[2]["via"], "collector");
  Json received = collector.Received();
  ASSERT_EQ(received.size(), 1u);  // one batch
  const Json& headers = received[0]["headers"];
  EXPECT_EQ(received[0]["path"], "/api/traces");
  // Header names are looked up in lower case, also the one configured as X-Tenant.
  EXPECT_EQ(headers["content-type"], "application/x-thrift");
  EXPECT_EQ(headers["authorization"], "Basic " + base64::StdEncode("jaeger:s3cret"));
  EXPECT_EQ(headers["x-tenant"], "blue");
  // The reporter's counter starts at 0 and its first batch carries 1.
  EXPECT_EQ(received[0]["batch"]["seqNo"], 1);
}

// The .invalid domain is reserved for names that do not exist, so the lookup fails without relying
// on a particular host being absent.
TEST(JaegerReporter, AnAgentAddressThatDoesNotResolveIsAnError) {
  auto reporter =
      Reporter::Open({.service_name = "svc"}, {.agent_host_port = "no-such-host.invalid:6831"});
  EXPECT_FALSE(reporter);
}

}  // namespace
}  // namespace orv::platform::jaeger
