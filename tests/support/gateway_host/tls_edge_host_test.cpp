// The node's TLS edge seen from outside: certificates chosen by name on every TLS port,
// client-certificate policies per domain, the control API's mutual TLS, and PROXY protocol
// headers on the ports that ask for them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "tests/support/gateway_host/tls_edge_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::test_support {
namespace {

Json WithDomain(Json api, const std::string& domain) {
  api["domain"] = domain;
  return api;
}

TEST_F(TlsEdgeHost, EachDomainGetsItsCertificateOnTheMainPortAndOnAnHttpsPortOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Signed("a", "a.test", {"a.test"}));
  ASSERT_NO_FATAL_FAILURE(Signed("b", "b.test", {"b.test"}));
  ASSERT_NO_FATAL_FAILURE(Signed("side", "side.test", {"side.test"}));
  const int side = FreeLoopbackPort();
  Json certificates = Json::array();
  for (const std::string name : {"a", "b", "side"}) {
    certificates.push_back({{"domain_name", name + ".test"},
                            {"cert_file", File(name + ".crt")},
                            {"key_file", File(name + ".key")}});
  }
  PatchConf({{"http_server_options", {{"use_ssl", true}, {"certificates", certificates}}},
             {"enable_custom_domains", true},
             {"disable_ports_whitelist", true}});
  WriteApi("a.json", "a", "/a/", {{"domain", "a.test"}});
  WriteApi("b.json", "b", "/b/", {{"domain", "b.test"}});
  WriteApi("side.json", "side", "/s/", {{"listen_port", side}, {"protocol", "https"}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const int main_port = host.port();
  struct Presented {
    int port;
    const char* asked;
    const char* subject;
  } presented[] = {
      {main_port, "a.test", "subject=CN = a.test"},
      {main_port, "b.test", "subject=CN = b.test"},
      // Bad input: no name, or one no certificate is for, gets the first certificate.
      {main_port, "", "subject=CN = a.test"},
      {main_port, "unknown.test", "subject=CN = a.test"},
      {side, "side.test", "subject=CN = side.test"},
  };
  for (const auto& p : presented) {
    EXPECT_EQ(PresentedSubject(p.port, p.asked), p.subject) << p.port << " " << p.asked;
  }
  struct Served {
    int port;
    const char* host;
    const char* path;
    const char* code;
  } served[] = {
      {main_port, "a.test", "/a/x", "200"}, {main_port, "b.test", "/b/x", "200"},
      {main_port, "a.test", "/b/x", "404"}, {side, "side.test", "/s/x", "200"},
      {side, "side.test", "/a/x", "404"},
  };
  for (const auto& s : served) {
    EXPECT_EQ(Code(Curl(s.port, s.host, s.path)), s.code) << s.port << " " << s.host << s.path;
  }
  // The https port speaks nothing but TLS.
  EXPECT_THROW(Get("http://127.0.0.1:" + std::to_string(side) + "/s/x"), std::runtime_error);
}

TEST_F(TlsEdgeHost, AClientNamingNoServerGetsTheCertificateOfTheServerName) {
  ASSERT_NO_FATAL_FAILURE(Signed("a", "a.test", {"a.test"}));
  ASSERT_NO_FATAL_FAILURE(Signed("b", "b.test", {"b.test"}));
  Json certificates = Json::array();
  for (const std::string name : {"a", "b"}) {
    certificates.push_back({{"domain_name", name + ".test"},
                            {"cert_file", File(name + ".crt")},
                            {"key_file", File(name + ".key")}});
  }
  PatchConf({{"http_server_options",
              {{"use_ssl", true}, {"certificates", certificates}, {"server_name", "b.test"}}}});
  WriteApi("a.json", "a", "/a/", Json::object());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(PresentedSubject(host.port(), ""), "subject=CN = b.test");
  EXPECT_EQ(PresentedSubject(host.port(), "a.test"), "subject=CN = a.test");
  EXPECT_EQ(PresentedSubject(host.port(), "unknown.test"), "subject=CN = a.test");
}

TEST_F(TlsEdgeHost, ClientCertificatePoliciesPerDomainFollowReloads) {
  ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"open.test", "ask.test", "mtls.test"}));
  PatchConf({{"http_server_options",
              {{"use_ssl", true},
               {"certificates",
                {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}}},
             {"enable_custom_domains", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string id = Upload(host.port(), "client");
  ASSERT_FALSE(id.empty());
  const Json mtls = {{"use_mutual_tls_auth", true}, {"client_certificates", {id}}};
  WriteApi("open.json", "open", "/open/", {{"domain", "open.test"}});
  WriteApi("askm.json", "askm", "/askm/", WithDomain(mtls, "ask.test"));
  WriteApi("askp.json", "askp", "/askp/", {{"domain", "ask.test"}});
  WriteApi("mtls.json", "mtls", "/mtls/", WithDomain(mtls, "mtls.test"));
  ASSERT_NO_FATAL_FAILURE(Reload(host.port()));
  struct Case {
    const char* host;
    const char* path;
    const char* client;
    const char* code;
    const char* says;  // in the body
  } cases[] = {
      // Policy 0: no certificate asked for.
      {"open.test", "/open/x", "", "200", ""},
      // Policy 1: asked for, not required; the API's own check requires it.
      {"ask.test", "/askp/x", "", "200", ""},
      {"ask.test", "/askm/x", "", "403", "Client TLS certificate is required"},
      {"ask.test", "/askm/x", "client", "200", ""},
      {"ask.test", "/askm/x", "stranger", "403", "not allowed"},
      // Policy 4: required at the handshake, and it must chain to the allowed certificates.
      {"mtls.test", "/mtls/x", "client", "200", ""},
      {"mtls.test", "/mtls/x", "", "000", ""},
      {"mtls.test", "/mtls/x", "stranger", "000", ""},
  };
  for (const auto& c : cases) {
    auto run = Curl(host.port(), c.host, c.path, c.client);
    EXPECT_EQ(Code(run), c.code) << c.host << c.path << " " << c.client << ": " << run.out;
    EXPECT_NE(Body(run).find(c.says), std::string::npos) << run.out;
  }
  // A reload is seen by the next handshake, not a minute later.
  WriteApi("mtls.json", "mtls", "/mtls/", {{"domain", "mtls.test"}});
  ASSERT_NO_FATAL_FAILURE(Reload(host.port()));
  EXPECT_EQ(Code(Curl(host.port(), "mtls.test", "/mtls/x")), "200");
}

// An operator's cipher suites hold on every TLS listener: the main port and an "https" port of
// an API, whose connections move to the context presenting the certificate chosen by name.
TEST_F(TlsEdgeHost, ConfiguredCipherSuitesAreTheOnlyOnesOfferedOnEveryTlsPort) {
  ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"a.test", "side.test"}));
  const int side = FreeLoopbackPort();
  PatchConf({{"http_server_options",
              {{"use_ssl", true},
               {"ssl_ciphers", {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"}},
               {"certificates",
                {{{"domain_name", "a.test"},
                  {"cert_file", File("server.crt")},
                  {"key_file", File("server.key")}}}}}},
             {"disable_ports_whitelist", true}});
  WriteApi("a.json", "a", "/a/");
  WriteApi("side.json", "side", "/s/", {{"listen_port", side}, {"protocol", "https"}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int port : {host.port(), side}) {
    for (const std::string name : {"a.test", "side.test", ""}) {
      // A TLS 1.2 client offering the AES-256 suites first.
      const auto run = Shell(
          "echo | openssl s_client -tls1_2 -cipher "
          "'ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256' -connect 127.0.0.1:" +
          std::to_string(port) + (name.empty() ? " -noservername" : " -servername " + name));
      EXPECT_NE(run.out.find("Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos)
          << port << " " << name << ": " << run.out;
    }
  }
}

// Certificate ids of the configuration and of API definitions may be file paths: the server
// certificates of an API, and the client certificates its mutual TLS allows.
TEST_F(TlsEdgeHost, CertificateIdsGivenAsPathsAreReadFromDisk) {
  ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"open.test"}));
  ASSERT_NO_FATAL_FAILURE(Signed("mtls", "mtls.test", {"mtls.test"}));
  // The API's own server certificate: chain and key in one file.
  std::ofstream(File("mtls.pem")) << std::ifstream(File("mtls.crt")).rdbuf()
                                  << std::ifstream(File("mtls.key")).rdbuf();
  PatchConf({{"http_server_options",
              {{"use_ssl", true},
               {"certificates",
                {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}}},
             {"enable_custom_domains", true}});
  WriteApi("mtls.json", "mtls", "/mtls/",
           {{"domain", "mtls.test"},
            {"certificates", {File("mtls.pem")}},
            {"use_mutual_tls_auth", true},
            {"client_certificates", {File("client.crt")}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(PresentedSubject(host.port(), "mtls.test"), "subject=CN = mtls.test");
  struct Case {
    const char* client;
    const char* code;
  } cases[] = {{"client", "200"}, {"", "000"}, {"stranger", "000"}};
  for (const auto& c : cases) {
    auto run = Curl(host.port(), "mtls.test", "/mtls/x", c.client);
    EXPECT_EQ(Code(run), c.code) << c.client << ": " << run.out;
  }
}

// A TLS 1.3 session is resumed by every new connection that offers its ticket, whichever I/O
// thread takes it, and by the successor of a graceful restart, to which the ticket keys are
// handed with the listeners.
TEST_F(TlsEdgeHost, SessionsAreResumedOnEveryConnectionAndAcrossAGracefulRestart) {
  ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"edge.test"}));
  const int port = FreeLoopbackPort();
  PatchConf({{"listen_port", port},
             {"http_server_options",
              {{"use_ssl", true},
               {"certificates",
                {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}}}});
  WriteApi("a.json", "a", "/a/");
  const std::string log_path = dir_.path() + "/host.log";
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path);
  const std::string at = " -connect 127.0.0.1:" + std::to_string(port) +
                         " -servername edge.test -tls1_3 -sess_in " + File("session.pem");
  // Connections offering the session, one after the other; how many were resumed.
  const auto resumed = [&](int connections) {
    int count = 0;
    for (int i = 0; i < connections; ++i) {
      count += Shell("echo | openssl s_client" + at + " | grep -c '^Reused'").out == "1\n";
    }
    return count;
  };
  // The first connection asks for a page and stays a moment: the tickets follow the handshake.
  ASSERT_EQ(Shell("printf 'GET /a/x HTTP/1.1\\r\\nHost: edge.test\\r\\n\\r\\n' | timeout 2 "
                  "openssl s_client -ign_eof -tls1_3 -servername edge.test -connect 127.0.0.1:" +
                  std::to_string(port) + " -sess_out " + File("session.pem") + " >/dev/null; "
                  "test -s " + File("session.pem"))
                .status,
            0);
  EXPECT_EQ(resumed(12), 12);

  host.Signal(SIGUSR2);
  ASSERT_EQ(host.Stop(), 0);  // the parent drains and exits on its own
  std::stringstream log;
  log << std::ifstream(log_path).rdbuf();
  std::smatch found;
  const std::string text = log.str();
  ASSERT_TRUE(std::regex_search(text, found, std::regex("listeners, pid ([0-9]+)"))) << text;
  const pid_t successor = static_cast<pid_t>(std::stoi(found[1]));
  EXPECT_EQ(resumed(4), 4) << "the successor opens its parent's tickets";
  ::kill(successor, SIGTERM);
  for (int i = 0; i < 100 && ::kill(successor, 0) == 0; ++i) ::usleep(50'000);
}

TEST_F(TlsEdgeHost, ControlApiMutualTlsByPortAndByHostName) {
  ASSERT_NO_FATAL_FAILURE(Signed("server", "edge", {"control.test", "a.test", "127.0.0.1"}));
  Json server_options = {
      {"use_ssl", true},
      {"certificates", {{{"cert_file", File("server.crt")}, {"key_file", File("server.key")}}}}};
  PatchConf({{"http_server_options", server_options}});
  std::string id;
  {
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    id = Upload(host.port(), "client");
  }
  ASSERT_FALSE(id.empty());
  WriteApi("a.json", "a", "/a/");
  const Json control_mtls = {{"control_api_use_mutual_tls", true},
                             {"certificates", {{"control_api", {id}}}}};
  const std::string with_secret = "-H 'X-Orv-Authorization: test-secret'";
  {
    SCOPED_TRACE("a control port of its own");
    const int control = FreeLoopbackPort();
    PatchConf({{"control_api_port", control}, {"security", control_mtls}});
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    EXPECT_EQ(Code(Curl(control, "control.test", "/orv/apis", "client", with_secret)), "200");
    EXPECT_EQ(Code(Curl(control, "a.test", "/orv/apis", "client", with_secret)), "200");
    EXPECT_EQ(Code(Curl(control, "control.test", "/orv/apis", "", with_secret)), "000");
    EXPECT_EQ(Code(Curl(control, "control.test", "/orv/apis", "stranger", with_secret)), "000");
    EXPECT_EQ(Code(Curl(host.port(), "a.test", "/a/x")), "200");
  }
  {
    SCOPED_TRACE("the main port, shared, by host name");
    PatchConf({{"control_api_port", 0}, {"control_api_hostname", "control.test"}});
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    struct Case {
      const char* host;
      const char* path;
      const char* client;
      const char* code;
      const char* says;  // in the body
    } cases[] = {
        {"control.test", "/orv/apis", "client", "200", ""},
        {"control.test", "/orv/apis", "", "000", ""},
        // Another name sent to skip the handshake's check: the control API still requires
        // its certificate.
        {"a.test", "/orv/apis", "", "403", "Client TLS certificate is required"},
        {"a.test", "/orv/apis", "stranger", "403", "not allowed"},
        {"a.test", "/orv/apis", "client", "200", ""},
        {"a.test", "/a/x", "", "200", ""},
    };
    for (const auto& c : cases) {
      auto run = Curl(host.port(), c.host, c.path, c.client, with_secret);
      EXPECT_EQ(Code(run), c.code) << c.host << c.path << " " << c.client << ": " << run.out;
      EXPECT_NE(Body(run).find(c.says), std::string::npos) << run.out;
    }
  }
}

// A port whose API asks for the PROXY protocol reads the header ahead of each connection; the
// client it names counts (here for the API's IP allow list) only from a trusted proxy.
TEST_F(TlsEdgeHost, ProxyProtocolAddressesCountFromTrustedPeersOnly) {
  const int side = FreeLoopbackPort();
  PatchConf({{"disable_ports_whitelist", true}});
  WriteApi("p.json", "p", "/p/",
           {{"listen_port", side},
            {"enable_proxy_protocol", true},
            {"enable_ip_whitelisting", true},
            {"allowed_ips", {"198.51.100.0/24"}}});
  const std::string get = "GET /p/x HTTP/1.1\r\nHost: p\r\n\r\n";
  const std::string v1 = "PROXY TCP4 198.51.100.7 127.0.0.1 40000 80\r\n";
  const std::string v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x33\x64\x07\x7f\x00\x00\x01\x9c\x40\x00\x50",
                       28);
  auto status_of = [&](const std::string& header) {
    platform::http::testing::RawSocket sock(side);
    if (!sock.Send(header + get)) return 0;
    return platform::http::testing::StatusOf(sock.ReadResponse());
  };
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    PatchConf({{"trusted_proxies", trusted ? Json::array({"127.0.0.1/32"}) : Json::array()}});
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    EXPECT_EQ(status_of(v1), trusted ? 200 : 403);
    EXPECT_EQ(status_of(v2), trusted ? 200 : 403);
    // Bad input: no header, a malformed one, a v2 header whose length is wrong.
    const std::string wrong_length("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x04\xc6\x33\x64\x07", 20);
    for (const std::string& bad :
         {std::string(), std::string("PROXY TCP4 198.51.100.7\r\n"), wrong_length}) {
      platform::http::testing::RawSocket sock(side);
      ASSERT_TRUE(sock.Send(bad + get));
      EXPECT_TRUE(sock.WaitClosed(std::chrono::seconds(5))) << bad;
    }
    EXPECT_EQ(status_of(v1), trusted ? 200 : 403) << "the port goes on serving";
  }
}

}  // namespace
}  // namespace orv::test_support
