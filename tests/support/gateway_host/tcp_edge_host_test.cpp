// "tcp" and "tls" APIs seen from outside: TLS ended by the node and routed by the name the
// client asks for, plain TCP with one service, PROXY headers taken off, the configuration
// errors that close a connection, and services that follow reloads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/gateway_host/tls_edge_fixture.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

using platform::http::testing::RawSocket;

// Answers every piece it reads with `tag` and the piece.
LoopbackServer::Handler Tagged(std::string tag) {
  return [tag](ServerStream& stream) {
    char chunk[4096];
    long got;
    while ((got = stream.Read(chunk, sizeof chunk)) > 0) {
      if (!stream.WriteAll(tag + std::string(chunk, static_cast<std::size_t>(got)))) return;
    }
  };
}

class TcpEdgeHost : public TlsEdgeHost {
 protected:
  void SetUp() override {
    TlsEdgeHost::SetUp();
    ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"one.test", "two.test"}));
    PatchConf({{"http_server_options",
                {{"certificates",
                  {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}}},
               {"enable_custom_domains", true},
               {"disable_ports_whitelist", true}});
  }
  void WriteTcpApi(const std::string& id, int port, const std::string& protocol,
                   const std::string& domain, const std::string& target, Json extra = {}) {
    Json api = {{"listen_port", port},
                {"protocol", protocol},
                {"domain", domain},
                {"proxy", {{"target_url", target}}}};
    if (!extra.is_null()) api.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", api);
  }
  // What a TLS client asking for `name` gets back for "ping" (openssl s_client as the client).
  std::string OverTls(int port, const std::string& name) const {
    return Shell("(printf ping; sleep 1) | openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
                 std::to_string(port) + " -servername " + name)
        .out;
  }
  static std::string OverTcp(int port, const std::string& bytes, std::size_t want) {
    RawSocket sock(port);
    if (!sock.Send(bytes)) return "";
    return sock.ReadUntil([want](const std::string& got) { return got.size() >= want; },
                          std::chrono::seconds(5));
  }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_path_).rdbuf();
    return text.str();
  }

  LoopbackServer one_{Tagged("one:")};
  LoopbackServer two_{Tagged("two:")};
  std::string log_path_ = dir_.path() + "/host.log";
};

TEST_F(TcpEdgeHost, TlsConnectionsGoToTheServiceOfTheirNameAndPlainOnesToTheOnlyService) {
  const int tls_port = FreeLoopbackPort();
  int tcp_port = FreeLoopbackPort();
  while (tcp_port == tls_port) tcp_port = FreeLoopbackPort();
  WriteTcpApi("t1", tls_port, "tls", "one.test", "tcp://" + one_.address());
  WriteTcpApi("t2", tls_port, "tls", "two.test", "tcp://" + two_.address());
  WriteTcpApi("plain", tcp_port, "tcp", "", two_.address());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  EXPECT_EQ(OverTls(tls_port, "one.test"), "one:ping");
  EXPECT_EQ(OverTls(tls_port, "two.test"), "two:ping");
  // Bad input: a name no service is for.
  EXPECT_EQ(OverTls(tls_port, "three.test"), "");
  EXPECT_NE(Log().find("Can't detect service based on provided SNI information: three.test"),
            std::string::npos);
  EXPECT_EQ(OverTcp(tcp_port, "ping", 8), "two:ping");

  // A reload swaps the services of the ports it keeps: no port is closed or opened.
  WriteTcpApi("plain", tcp_port, "tcp", "", "tcp://" + one_.address());
  ASSERT_NO_FATAL_FAILURE(ReloadAndWait(host));
  EXPECT_EQ(OverTcp(tcp_port, "ping", 8), "one:ping");
  EXPECT_EQ(Log().find("Found unused listener"), std::string::npos);
}

TEST_F(TcpEdgeHost, ConfigurationErrorsCloseTheConnection) {
  const int shared = FreeLoopbackPort();
  int odd = FreeLoopbackPort();
  while (odd == shared) odd = FreeLoopbackPort();
  WriteTcpApi("m1", shared, "tcp", "one.test", one_.address());
  WriteTcpApi("m2", shared, "tcp", "two.test", two_.address());
  WriteTcpApi("udp", odd, "tcp", "", "udp://" + one_.address());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  for (int port : {shared, odd}) {
    RawSocket sock(port);
    ASSERT_TRUE(sock.Send("ping"));
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5))) << port;
  }
  const std::string log = Log();
  for (const char* error : {"Running multiple services without TLS and SNI not supported",
                            "Unsupported protocol. Should be empty, `tcp` or `tls`"}) {
    EXPECT_NE(log.find(error), std::string::npos) << error << "\n" << log;
  }
  EXPECT_NE(log.find("Can't handle connection"), std::string::npos);
}

TEST_F(TcpEdgeHost, ProxyHeadersAreTakenOffBeforeTheBytesGoOn) {
  const int port = FreeLoopbackPort();
  WriteTcpApi("p", port, "tcp", "", one_.address(), {{"enable_proxy_protocol", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  const std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x33\x64\x07\x7f\x00\x00\x01\x9c\x40\x00\x50",
                       28);
  EXPECT_EQ(OverTcp(port, "PROXY TCP4 198.51.100.7 127.0.0.1 40000 80\r\nping", 8), "one:ping");
  EXPECT_EQ(OverTcp(port, v2 + "ping", 8), "one:ping");
  // Bad input: no header, or a v2 header whose length is wrong.
  const std::string wrong_length("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x04\xc6\x33\x64\x07", 20);
  for (const std::string& bad : {std::string("ping"), wrong_length + "ping"}) {
    RawSocket sock(port);
    ASSERT_TRUE(sock.Send(bad));
    EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5)));
  }
  EXPECT_EQ(OverTcp(port, "PROXY UNKNOWN\r\nping", 8), "one:ping");
}

}  // namespace
}  // namespace orv::test_support
