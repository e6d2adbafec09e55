// TLS to upstreams through the proxy: the client certificate each dialled host is given.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::test_support {
namespace {

// Two load-balanced TLS upstreams, each named in the API's map with a certificate of its own:
// each sees its own on every request, whichever came before on the other.
TEST_F(GatewayHost, EachLoadBalancedHostSeesItsOwnClientCertificate) {
  auto server_key = pki::NewEcKey();
  auto server_cert = pki::NewCertificate({.common_name = "upstream"}, server_key.get());
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls, server_cert.get());
  SSL_CTX_use_PrivateKey(tls, server_key.get());
  // Asks for a client certificate without checking it: the answer names what came.
  SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  auto answer_client_name = [](PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      std::string name = peer.ClientCommonName();
      if (name.empty()) name = "none";
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) +
                 "\r\n\r\n" + name);
    }
  };
  ScriptedUpstream one(answer_client_name, tls);
  ScriptedUpstream two(answer_client_name, tls);
  SSL_CTX_free(tls);

  WriteApi("open.json", "open", "/open/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto add_certificate = [&](const std::string& name) {
    auto key = pki::NewEcKey();
    auto cert = pki::NewCertificate({.common_name = name}, key.get());
    platform::curl::HttpRequest request;
    request.method = "POST";
    request.url = host.url() + "/orv/certs";
    request.body = pki::CertificatePem(cert.get()) + pki::Pkcs8Pem(key.get());
    request.headers = {{"X-Orv-Authorization", "test-secret"}};
    request.no_proxy = true;
    auto added = platform::curl::Perform(request);
    EXPECT_TRUE(added && added->status == 200) << (added ? added->body : added.error().message);
    return added ? record::ParseJsonOrThrow(added->body)["id"].get<std::string>() : std::string();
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
  WriteApi("plain.json", "plain", "/plain/",
           {{"proxy", {{"target_url", "https://" + host_one},
                       {"transport", {{"ssl_insecure_skip_verify", true}}}}}});
  ASSERT_EQ(Get(host.url() + "/orv/reload?block=true", {{"X-Orv-Authorization", "test-secret"}})
                .status,
            200);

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
