// HTTP/2 to clients (http_server_options.enable_http2) on the node's TLS listeners: the main
// port and an "https" port of an API's own serve it to clients that offer it, through the same
// steps and proxy as HTTP/1.1; clients of HTTP/1.1 are served as before; a "tls" port (bytes
// relayed to a TCP upstream) offers no HTTP/2.
#include <gtest/gtest.h>

#include "tests/support/gateway_host/tls_edge_fixture.hpp"

namespace orv::test_support {
namespace {

TEST_F(TlsEdgeHost, Http2IsServedOnTheHttpsListenersWhenEnabled) {
  ASSERT_NO_FATAL_FAILURE(Signed("a", "a.test", {"a.test"}));
  const int side = FreeLoopbackPort();
  int relay = FreeLoopbackPort();
  while (relay == side) relay = FreeLoopbackPort();
  Json certificates = Json::array(
      {{{"domain_name", "a.test"}, {"cert_file", File("a.crt")}, {"key_file", File("a.key")}}});
  PatchConf({{"http_server_options",
              {{"use_ssl", true}, {"enable_http2", true}, {"certificates", certificates}}},
             {"disable_ports_whitelist", true}});
  WriteApi("a.json", "a", "/a/");
  WriteApi("side.json", "side", "/s/", {{"listen_port", side}, {"protocol", "https"}});
  WriteApi("relay.json", "relay", "/r/",
           {{"listen_port", relay},
            {"protocol", "tls"},
            {"proxy", {{"target_url", "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort())}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const struct {
    int port;
    const char* path;
    const char* client;
    const char* version;
  } cases[] = {
      {host.port(), "/a/x?q=1", "--http2", "2"},
      {side, "/s/y", "--http2", "2"},
      {host.port(), "/a/x?q=1", "--http1.1", "1.1"},
  };
  for (const auto& c : cases) {
    // The last -w is curl's: the status code and the protocol of the answer.
    auto run = Curl(c.port, "a.test", c.path, "",
                    std::string(c.client) + " -w '\\n%{http_code} %{http_version}'");
    EXPECT_EQ(Code(run), "200 " + std::string(c.version)) << c.port << c.path << ": " << run.out;
    // The echo upstream answered the request the steps forwarded.
    EXPECT_NE(Body(run).find(std::string(c.path).substr(3)), std::string::npos) << run.out;
  }
  // Many streams on one connection, each a request through the proxy.
  auto many = Curl(host.port(), "a.test", "/a/n[1-40]", "", "--http2 -Z --parallel-max 40");
  int answered = 0;
  for (std::size_t at = many.out.find("\"method\""); at != std::string::npos;
       at = many.out.find("\"method\"", at + 1)) {
    ++answered;
  }
  EXPECT_EQ(answered, 40) << many.out;

  const auto alpn = [](int port) {
    return Shell("echo | openssl s_client -alpn h2,http/1.1 -servername a.test -connect 127.0.0.1:" +
                 std::to_string(port))
        .out;
  };
  EXPECT_NE(alpn(host.port()).find("ALPN protocol: h2"), std::string::npos);
  EXPECT_NE(alpn(relay).find("No ALPN negotiated"), std::string::npos);
}

}  // namespace
}  // namespace orv::test_support
