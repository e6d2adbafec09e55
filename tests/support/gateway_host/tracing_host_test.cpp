// Tracing on a running node: a sampled request's spans reach a Zipkin collector or a Jaeger
// agent or collector, and the upstream sees the trace continued in its header; with New Relic
// on, the request is a transaction reported to the ingest host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fmt/format.h"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/jaeger_standin.hpp"

namespace orv::test_support {
namespace {

std::string UpstreamHeader(const Json& echo, const std::string& lower_name) {
  for (const auto& [name, value] : echo["headers"].items()) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == lower_name) return value.get<std::string>();
  }
  return "";
}

// Every span the collector has been sent.
Json CollectedSpans(const HttpStub& collector) {
  Json spans = Json::array();
  for (const auto& r : collector.Requests()) {
    for (const auto& span : record::ParseJsonOrDiscarded<Json>(r.body)) spans.push_back(span);
  }
  return spans;
}

TEST_F(GatewayHost, SampledRequestSendsItsSpansAndContinuesTheTrace) {
  HttpStub collector({.status = 202, .body = ""});
  PatchConf({{"tracing",
              {{"enabled", true},
               {"name", "zipkin"},
               {"options", {{"reporter", {{"url", collector.url() + "/api/v2/spans"}}}}}}}});
  WriteApi("traced.json", "traced", "/traced/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto response =
      Get(host.url() + "/traced/x?y=1", {{"b3", "a3ce929d0e0e4736-00f067aa0ba902b7-1"}});
  ASSERT_EQ(response.status, 200) << response.body;
  Json echo = record::ParseJsonOrThrow(response.body);
  std::string upstream_b3 = UpstreamHeader(echo, "b3");

  // The reporter sends about once a second.
  Json spans;
  const Json* root = nullptr;
  const Json* upstream = nullptr;
  for (int i = 0; i < 100 && !(root && upstream); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    spans = CollectedSpans(collector);
    root = upstream = nullptr;
    for (const auto& span : spans) {
      if (span.value("name", std::string()) == "traced") root = &span;
      if (span.contains("tags") && span["tags"].value("span.kind", "") == "client") {
        upstream = &span;
      }
    }
  }
  ASSERT_NE(root, nullptr) << spans.dump();
  ASSERT_NE(upstream, nullptr) << spans.dump();
  EXPECT_EQ((*root)["traceId"], "a3ce929d0e0e4736");
  EXPECT_EQ((*root)["parentId"], "00f067aa0ba902b7");
  EXPECT_EQ((*root)["tags"], Json({{"from_ip", "127.0.0.1"},
                                   {"method", "GET"},
                                   {"endpoint", "/traced/x"},
                                   {"raw_url", "/traced/x?y=1"},
                                   {"size", "-1"}}));
  EXPECT_EQ((*upstream)["parentId"], (*root)["id"]);
  EXPECT_EQ((*upstream)["name"], "/traced/x");
  EXPECT_EQ(upstream_b3, "a3ce929d0e0e4736-" + (*upstream)["id"].get<std::string>() + "-1-" +
                             (*root)["id"].get<std::string>());
  // Every span belongs to the trace the client began.
  for (const auto& span : spans) EXPECT_EQ(span["traceId"], "a3ce929d0e0e4736") << span.dump();
}

// The spans of one proxied request, as a Jaeger agent (UDP) and a collector (HTTP) decode them:
// the trace the client began, the root span named after the API below the client's span, the
// steps and the upstream call below the root, whose context the upstream receives.
TEST_F(GatewayHost, JaegerSpansOfAProxiedRequestReachTheAgentAndTheCollector) {
  for (bool via_collector : {false, true}) {
    SCOPED_TRACE(via_collector ? "collector" : "agent");
    JaegerStandIn jaeger;
    Json reporter = {{"bufferflushinterval", "100ms"}};
    if (via_collector) {
      reporter["collectorEndpoint"] = jaeger.url() + "/api/traces";
      reporter["user"] = "u";
      reporter["password"] = "p";
    } else {
      reporter["localAgentHostPort"] = jaeger.agent_address();
    }
    PatchConf({{"tracing",
                {{"enabled", true},
                 {"name", "jaeger"},
                 {"options",
                  {{"sampler", {{"type", "const"}, {"param", 1}}},
                   {"tags", {{{"key", "zone"}, {"value", "eu"}}}},
                   {"reporter", reporter}}}}}});
    WriteApi("traced.json", "traced", "/traced/");
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    auto response = Get(host.url() + "/traced/x?y=1",
                        {{"uber-trace-id", "a3ce929d0e0e4736:00f067aa0ba902b7:0:1"}});
    ASSERT_EQ(response.status, 200) << response.body;
    std::string upstream_context =
        UpstreamHeader(record::ParseJsonOrThrow(response.body), "uber-trace-id");

    // The root span is finished as the request's record goes, after the answer.
    const Json* root = nullptr;
    const Json* upstream = nullptr;
    Json spans;
    for (int i = 0; i < 100 && !(root && upstream); ++i) {
      spans = jaeger.WaitForSpans(2, std::chrono::milliseconds(100));
      root = upstream = nullptr;
      for (const auto& span : spans) {
        if (span["operationName"] == "traced") root = &span;
        for (const auto& tag : span.value("tags", Json::array())) {
          if (tag["key"] == "span.kind" && tag.value("vStr", "") == "client") upstream = &span;
        }
      }
    }
    ASSERT_NE(root, nullptr) << spans.dump();
    ASSERT_NE(upstream, nullptr) << spans.dump();
    EXPECT_EQ(static_cast<std::uint64_t>((*root)["traceIdLow"].get<std::int64_t>()),
              0xa3ce929d0e0e4736u);
    EXPECT_EQ((*root)["parentSpanId"], 0x00f067aa0ba902b7);
    EXPECT_EQ((*root)["process"]["serviceName"], "traced");
    EXPECT_EQ((*root)["via"], via_collector ? "collector" : "agent");
    Json root_tags = Json::object();
    for (const auto& tag : (*root)["tags"]) {
      root_tags[tag["key"].get<std::string>()] = tag.contains("vStr") ? tag["vStr"] : tag["vLong"];
    }
    EXPECT_EQ(root_tags, Json({{"from_ip", "127.0.0.1"},
                               {"method", "GET"},
                               {"endpoint", "/traced/x"},
                               {"raw_url", "/traced/x?y=1"},
                               {"size", -1}}));
    EXPECT_EQ((*upstream)["operationName"], "/traced/x");
    EXPECT_EQ((*upstream)["parentSpanId"], (*root)["spanId"]);
    auto hex = [](const Json& id) {
      return fmt::format("{:016x}", static_cast<std::uint64_t>(id.get<std::int64_t>()));
    };
    EXPECT_EQ(upstream_context, "a3ce929d0e0e4736:" + hex((*upstream)["spanId"]) + ":" +
                                    hex((*root)["spanId"]) + ":1");
    for (const auto& span : spans) {
      EXPECT_EQ(span["traceIdLow"], (*root)["traceIdLow"]) << span.dump();
      if (&span != root) EXPECT_EQ(span["parentSpanId"], (*root)["spanId"]) << span.dump();
    }
    EXPECT_GT(spans.size(), 2u) << "the steps have spans of their own";
  }
}

// With New Relic's application name and licence key, each request is a transaction named by
// its path with a segment per step, harvested to the ingest host NEW_RELIC_HOST names (the
// last harvest as the node stops).
TEST_F(GatewayHost, NewRelicTransactionsReachTheIngestHost) {
  HttpStub ingest({.status = 202, .body = ""});
  PatchConf({{"newrelic", {{"app_name", "gw-test"}, {"license_key", "lic-9"}}}});
  WriteApi("watched.json", "watched", "/watched/");
  ::setenv("NEW_RELIC_HOST", ingest.url().c_str(), 1);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  ::unsetenv("NEW_RELIC_HOST");
  ASSERT_EQ(Get(host.url() + "/watched/a/b").status, 200);
  EXPECT_EQ(UpstreamHeader(record::ParseJsonOrThrow(Get(host.url() + "/watched/a/b").body),
                           "uber-trace-id"),
            "") << "tracing stays off";
  ASSERT_EQ(host.Stop(), 0);

  Json spans = Json::array();
  for (const auto& post : ingest.Requests()) {
    EXPECT_EQ(post.Path(), "/trace/v1");
    EXPECT_EQ(post.Header("Api-Key"), "lic-9");
    Json payload = record::ParseJsonOrThrow(post.body);
    EXPECT_EQ(payload[0]["common"]["attributes"]["service.name"], "gw-test");
    for (const auto& span : payload[0]["spans"]) spans.push_back(span);
  }
  std::vector<const Json*> transactions;
  for (const auto& span : spans) {
    if (!span["attributes"].contains("parent.id")) transactions.push_back(&span);
  }
  ASSERT_EQ(transactions.size(), 2u) << spans.dump();
  for (const Json* transaction : transactions) {
    EXPECT_EQ((*transaction)["attributes"]["name"], "/watched/a/b");
    int segments = 0;
    for (const auto& span : spans) {
      if (span["attributes"].value("parent.id", "") != (*transaction)["id"]) continue;
      EXPECT_EQ(span["trace.id"], (*transaction)["trace.id"]);
      ++segments;
    }
    EXPECT_GT(segments, 0) << spans.dump();
  }
}

TEST_F(GatewayHost, WithoutTracingNoTraceHeaderIsAdded) {
  WriteApi("plain.json", "plain", "/plain/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto response = Get(host.url() + "/plain/x");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(UpstreamHeader(record::ParseJsonOrThrow(response.body), "b3"), "");
}

}  // namespace
}  // namespace orv::test_support
