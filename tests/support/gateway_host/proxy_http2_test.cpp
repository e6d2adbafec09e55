// HTTP/2 to upstreams (proxy_enable_http2) through the gateway, against a real HTTP/2 server:
// nginx tells in its answer the protocol it served ($server_protocol), which the gateway
// relays to its client with the rest of the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/cpus.hpp"

#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/nginx_server.hpp"

namespace orv::test_support {
namespace {

std::string FieldOf(const platform::curl::HttpResponse& response, std::string_view name) {
  for (const auto& header : response.headers) {
    if (platform::http::EqualsIgnoreCase(header.first, name)) return header.second;
  }
  return "";
}

TEST_F(GatewayHost, UpstreamsAreSpokenToOverHttp2WhenEnabled) {
  NginxServer nginx(
      "server {\n"
      "  listen 127.0.0.1:{port} ssl http2;\n"
      "  ssl_certificate {dir}/server.crt; ssl_certificate_key {dir}/server.key;\n"
      "  client_max_body_size 64m;\n"
      "  location / { add_header X-Protocol $server_protocol always;\n"
      "               add_header X-Connection $connection always;\n"
      "               proxy_pass " + upstream_.url() + "; }\n"
      "}\n",
      [](const std::string& dir) { MakeTestCertificates(dir); });
  const std::string target = "https://127.0.0.1:" + std::to_string(nginx.port());
  WriteApi("h2.json", "h2", "/h2/",
           {{"proxy", {{"target_url", target},
                       {"transport", {{"ssl_insecure_skip_verify", true}}}}}});
  const struct {
    bool enabled;
    const char* protocol;
  } cases[] = {{true, "HTTP/2.0"}, {false, "HTTP/1.1"}};
  for (const auto& c : cases) {
    PatchConf({{"proxy_enable_http2", c.enabled}});
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    auto got = Get(host.url() + "/h2/path?q=1", {{"X-Custom", "kept"}});
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(FieldOf(got, "X-Protocol"), c.protocol);
    // The echo upstream behind nginx saw the request as the gateway sent it.
    EXPECT_NE(got.body.find("path?q=1"), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("kept"), std::string::npos) << got.body;

    // A large body both ways.
    std::string body;
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
    auto posted = Send(host.url() + "/h2/upload", "POST", body);
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(FieldOf(posted, "X-Protocol"), c.protocol);
    EXPECT_NE(posted.body.find(body), std::string::npos) << "body not echoed whole";

    if (!c.enabled) continue;
    // A hundred requests at once, each held a while by the upstream: over HTTP/2 they share
    // the node's connections, one per I/O thread at most (there are as many as usable CPUs).
    std::mutex mu;
    std::set<std::string> connections;
    int answered = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
      clients.emplace_back([&] {
        auto response = Get(host.url() + "/h2/slow?sleep_ms=300");
        std::lock_guard lock(mu);
        if (response.status == 200) ++answered;
        connections.insert(FieldOf(response, "X-Connection"));
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered, 100);
    EXPECT_LE(connections.size(), platform::process::UsableCpus());
  }
}

}  // namespace
}  // namespace orv::test_support
