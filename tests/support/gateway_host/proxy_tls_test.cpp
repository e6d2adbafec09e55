// TLS to upstreams through the proxy: the client certificate each dialled host is given.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/client_name_upstream.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::test_support {
namespace {

// Two load-balanced TLS upstreams, each named in the API's map with a certificate of its own:
// each sees its own on every request, whichever came before on the other.
TEST_F(GatewayHost, EachLoadBalancedHostSeesItsOwnClientCertificate) {
  // Both upstreams share this key, certificate and context, so a differing answer can come only
  // from the client certificate the proxy presented to each.
  auto server_key = pki::NewEcKey();
  auto server_cert = pki::NewCertificate({.common_name = "upstream"}, server_key.get());
  auto tls = ClientNameContext(server_key.get(), server_cert.get());
  ScriptedUpstream one(AnswerClientName, tls.get());
  ScriptedUpstream two(AnswerClientName, tls.get());

  // The host has to be running before the other APIs can be written: their map needs the ids that
  // AddCertificate returns from it.
  WriteApi("open.json", "open", "/open/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Uploads a fresh certificate followed by its private key as one PEM text. The common name is
  // what the upstream later answers with, so it identifies the certificate used.
  auto add_certificate = [&](const std::string& name) {
    auto key = pki::NewEcKey();
    auto cert = pki::NewCertificate({.common_name = name}, key.get());
    return AddCertificate(host, pki::CertificatePem(cert.get()) + pki::Pkcs8Pem(key.get()));
  };
  std::string host_one = "127.0.0.1:" + std::to_string(one.port());
  std::string host_two = "127.0.0.1:" + std::to_string(two.port());
  Json certificates = {{host_one, add_certificate("client-one")},
                       {host_two, add_certificate("client-two")}};
  WriteApi("lb.json", "lb", "/lb/",
           {{"upstream_certificates", certificates},
            {"proxy", {{"enable_load_balancing", true},
                       {"target_list", {"https://" + host_one, "https://" + host_two}},
                       {"transport", {{"ssl_insecure_skip_verify", true}}}}}});
  // Same host as the first load-balanced target, but without upstream_certificates.
  WriteApi("plain.json", "plain", "/plain/",
           {{"proxy", {{"target_url", "https://" + host_one},
                       {"transport", {{"ssl_insecure_skip_verify", true}}}}}});
  // lb.json and plain.json were written after the host started, so they need this reload before
  // the requests below.
  ASSERT_EQ(Get(host.url() + "/orv/reload?block=true", {{"X-Orv-Authorization", "test-secret"}})
                .status,
            200);

  // Four requests over two targets visit each one twice. The second round would show a certificate
  // carried over from the other host.
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto response = Get(host.url() + "/lb/x");
    EXPECT_EQ(response.status, 200) << response.body;
    seen.push_back(response.body);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"client-one", "client-two", "client-one", "client-two"}));
  // An API that names no certificate presents none, even to a host another API gives one.
  EXPECT_EQ(Get(host.url() + "/plain/x").body, "none");
}

}  // namespace
}  // namespace orv::test_support

namespace orv::test_support {
namespace {

class UpstreamTlsHost : public GatewayHost {
 protected:
  // Reads the file afresh on each call; a file that cannot be opened gives an empty string.
  std::string LogText() const {
    std::stringstream text;
    text << std::ifstream(log_path_).rdbuf();
    return text.str();
  }
  // Initialised after the base fixture, so dir_ already exists here.
  std::string log_path_ = dir_.path() + "/host.log";
};

// A TLS upstream's context: at most TLS 1.2 with one suite when `only_suite` is set.
SSL_CTX* UpstreamContext(EVP_PKEY* key, X509* cert, const char* only_suite = nullptr) {
  // The caller owns the returned context and must release it with SSL_CTX_free.
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  // The certificate goes in first, so OpenSSL can reject a private key that does not belong to it.
  SSL_CTX_use_certificate(tls, cert);
  SSL_CTX_use_PrivateKey(tls, key);
  if (only_suite) {
    // SSL_CTX_set_cipher_list does not govern TLS 1.3 suites. Without this cap, two TLS 1.3 peers
    // could agree on a suite outside the list and a mismatch would go unnoticed.
    SSL_CTX_set_max_proto_version(tls, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls, only_suite);
  }
  return tls;
}

void AnswerOk(PeerConnection& peer) {
  while (peer.ReadRequest()) peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(UpstreamTlsHost, PinnedKeysDecideWhetherTheUpstreamIsReached) {
  auto server_key = pki::NewEcKey();
  auto server_cert = pki::NewCertificate({.common_name = "upstream"}, server_key.get());
  // The upstream does not hold this key; its public half serves as the pin that must not match.
  auto other_key = pki::NewEcKey();
  SSL_CTX* tls = UpstreamContext(server_key.get(), server_cert.get());
  ScriptedUpstream upstream(AnswerOk, tls);
  SSL_CTX_free(tls);
  PatchConf({{"security", {{"pinned_public_keys", {{"*", "placeholder"}}}}}});
  WriteApi("start.json", "start", "/start/");
  // This host stores the two public keys and returns their ids; the requests go to the nodes
  // started in the loop.
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_, log_path_);
  const std::string server_pin = AddCertificate(host, pki::PublicKeyPem(server_key.get()));
  const std::string other_pin = AddCertificate(host, pki::PublicKeyPem(other_key.get()));
  const std::string target = "https://127.0.0.1:" + std::to_string(upstream.port());
  Json skip_verify = {{"ssl_insecure_skip_verify", true}};
  // Pins are keyed by host without port, or by * for every host, and hold comma-separated key ids
  // of which one match is enough. In the last case the gateway's * names the wrong key and the
  // API's * the right one, so the upstream is reached.
  struct Case {
    std::string name;
    Json gateway_pins;  // security.pinned_public_keys
    Json api_pins;      // the API's pinned_public_keys
    bool reached;
  } cases[] = {
      {"the server's key", Json::object(), {{"127.0.0.1", server_pin}}, true},
      {"another key", Json::object(), {{"127.0.0.1", other_pin}}, false},
      {"either of two", Json::object(), {{"127.0.0.1", other_pin + "," + server_pin}}, true},
      {"an id that cannot be read", Json::object(), {{"*", "no-such-key"}}, false},
      {"the gateway's, for every host", {{"*", other_pin}}, Json::object(), false},
      {"the API's wins", {{"*", other_pin}}, {{"*", server_pin}}, true},
  };
  // Gives each case its own API id, file and path, pinned0 to pinned5, so files left by earlier
  // cases do not clash.
  int n = 0;
  for (const auto& c : cases) {
    // Clears the previous map before the new one is set. Otherwise an empty gateway_pins could
    // leave earlier entries, such as the placeholder, in force.
    PatchConf({{"security", {{"pinned_public_keys", nullptr}}}});
    PatchConf({{"security", {{"pinned_public_keys", c.gateway_pins}}}});
    const std::string id = "pinned" + std::to_string(n++);
    WriteApi(id + ".json", id, "/" + id + "/",
             {{"pinned_public_keys", c.api_pins},
              {"proxy", {{"target_url", target}, {"transport", skip_verify}}}});
    // The gateway-wide map is read at start: a new node per case.
    GatewayHostProcess node(ORV_GATEWAY_HOST, conf_path_, log_path_);
    auto response = Get(node.url() + "/" + id + "/x");
    // A refused case may fail with any status; it must just not deliver the upstream's 200 and ok.
    EXPECT_EQ(response.status == 200 && response.body == "ok", c.reached)
        << c.name << ": " << response.status << " " << response.body;
  }
  // Shows that a refusal came from the pin check and not from some other connection failure. Every
  // host in this test writes to the same log.
  EXPECT_NE(LogText().find("https://127.0.0.1 certificate public key pinning error. Public keys "
                           "do not match."),
            std::string::npos);
}

TEST_F(UpstreamTlsHost, UpstreamCipherSuitesAreTheOnesOffered) {
  auto key = pki::NewEcKey();
  auto cert = pki::NewCertificate({.common_name = "upstream"}, key.get());
  // The OpenSSL name of the suite that the matching API lists as
  // TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256. An ECDSA suite needs the EC key made above.
  SSL_CTX* tls = UpstreamContext(key.get(), cert.get(), "ECDHE-ECDSA-AES128-GCM-SHA256");
  ScriptedUpstream upstream(AnswerOk, tls);
  SSL_CTX_free(tls);
  const std::string target = "https://127.0.0.1:" + std::to_string(upstream.port());
  auto api = [&](const std::string& id, const Json& suites) {
    WriteApi(id + ".json", id, "/" + id + "/",
             {{"proxy", {{"target_url", target},
                         {"transport", {{"ssl_insecure_skip_verify", true},
                                        {"ssl_ciphers", suites}}}}}});
  };
  api("matching", Json::array({"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"}));
  // Also an ECDSA suite, so the upstream's key would fit it; the handshake fails because the suite
  // is not the one accepted.
  api("other", Json::array({"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"}));
  api("gateway", Json::array());
  // Set before the host starts, like the APIs, so no reload is needed. The matching API still
  // succeeds, which shows that its own list replaces this one.
  PatchConf({{"proxy_ssl_ciphers", {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(Get(host.url() + "/matching/x").body, "ok");
  EXPECT_NE(Get(host.url() + "/other/x").status, 200);
  // Without a list of its own the API offers the gateway's, which the upstream does not take.
  EXPECT_NE(Get(host.url() + "/gateway/x").status, 200);
}

}  // namespace
}  // namespace orv::test_support
