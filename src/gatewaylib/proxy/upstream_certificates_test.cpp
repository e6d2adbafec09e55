/*
 * Checks which certificate id a dialled host is given, and that reading the same certificate twice
 * gives one shared key pair. The first test works on plain maps; the second goes through files, a
 * certificate manager and an API's spec.
 */
#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/proxy/upstream_certificates.hpp"

namespace orv::gatewaylib::proxy {
namespace {

TEST(UpstreamCertificateId, TheApisMapWinsAndWithinAMapTheClosestKey) {
  using Map = std::map<std::string, std::string>;
  // The keys tried for "deep.up.example.com" are "*", "*.up.example.com" and the host itself, so
  // "*.example.com" does not cover it. "localhost:81" has no dot and keeps its port, so the entry
  // "localhost" is passed over for "*". An API's "*" beats even the gateway's exact host, as the
  // API's map is read second.
  struct Case {
    std::string host;
    Map gateway, api;
    std::string want;
  } cases[] = {
      {"up.example.com:8443", {{"*", "g-any"}}, {{"up.example.com:8443", "a-host"}}, "a-host"},
      {"up.example.com", {{"up.example.com", "g-host"}}, {{"*", "a-any"}}, "a-any"},
      {"up.example.com",
       {{"*", "g-any"}, {"*.example.com", "g-domain"}, {"up.example.com", "g-host"}},
       {},
       "g-host"},
      {"up.example.com", {{"*", "g-any"}, {"*.example.com", "g-domain"}}, {}, "g-domain"},
      {"deep.up.example.com", {{"*.example.com", "g-domain"}}, {}, ""},
      {"localhost:81", {{"*", "g-any"}, {"localhost", "g-name"}}, {}, "g-any"},
      {"other.test", {{"*.example.com", "g-domain"}}, {{"up.example.com", "a-host"}}, ""},
      {"127.0.0.1:9001", {}, {{"127.0.0.1:9001", "a-one"}, {"127.0.0.1:9002", "a-two"}}, "a-one"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpstreamCertificateId(c.host, c.gateway, c.api), c.want) << c.host;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy

#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// One certificate gives the same key pair every time (upstream connections are pooled by the
// pair); a host the maps do not name, or an id that cannot be read, gives none.
TEST(UpstreamCertificate, TheSameCertificateGivesTheSamePair) {
  test_support::TempDir dir;
  auto key = test_support::pki::NewEcKey();
  auto cert = test_support::pki::NewCertificate({.common_name = "client-one"}, key.get());
  std::string file = dir.path() + "/client-one.pem";
  // The temporary stream closes at the end of the statement, so the file is whole before the
  // manager reads it.
  std::ofstream(file) << test_support::pki::CertificatePem(cert.get())
                      << test_support::pki::Pkcs8Pem(key.get());
  auto manager = certs::NewCertificateManager({.file_ids = true});
  apidef::APIDefinition d;
  // Nothing writes none.pem: that host has an id, but one that cannot be read.
  d.UpstreamCertificates = {{"up.test:443", file}, {"gone.test:443", dir.path() + "/none.pem"}};
  auto spec = apispec::MakeSpec(d, config::Global());

  auto first = UpstreamCertificate("up.test:443", *spec, *manager);
  auto again = UpstreamCertificate("up.test:443", *spec, *manager);
  ASSERT_NE(first.impl(), nullptr);
  EXPECT_EQ(first.CommonName(), "client-one");
  // Equal handles mean the pair was reused, not built again from the same certificate.
  EXPECT_EQ(again.impl(), first.impl());
  EXPECT_EQ(UpstreamCertificate("other.test:443", *spec, *manager).impl(), nullptr);
  EXPECT_EQ(UpstreamCertificate("gone.test:443", *spec, *manager).impl(), nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
