// Tracing on a running node: a sampled request's spans reach a Zipkin collector, and the
// upstream sees the trace continued in its "b3" header.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/http_stub.hpp"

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

TEST_F(GatewayHost, WithoutTracingNoTraceHeaderIsAdded) {
  WriteApi("plain.json", "plain", "/plain/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto response = Get(host.url() + "/plain/x");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(UpstreamHeader(record::ParseJsonOrThrow(response.body), "b3"), "");
}

}  // namespace
}  // namespace orv::test_support
