#pragma once
// TLS for loopback servers: a test CA, written to a file for clients to trust, and a
// certificate for "localhost" that it signed, as the server's options.
//
//   LoopbackTls tls;
//   LoopbackServer server(handler, tls.server);
//   client trusts tls.ca_file and dials "localhost:" + port
#include <fstream>
#include <string>

#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::test_support {

struct LoopbackTls {
  TempDir dir;
  std::string ca_file = dir.path() + "/ca.pem";
  LoopbackServerOptions server;

  LoopbackTls() {
    auto ca_key = pki::NewEcKey();
    auto ca = pki::NewCertificate({.common_name = "Loopback CA", .ca = true}, ca_key.get());
    auto key = pki::NewEcKey();
    auto leaf = pki::NewCertificate({.common_name = "localhost",
                                     .dns_names = {"localhost"},
                                     .issuer = ca.get(),
                                     .issuer_key = ca_key.get(),
                                     .serial = 2},
                                    key.get());
    std::ofstream(ca_file) << pki::CertificatePem(ca.get());
    server = {pki::CertificatePem(leaf.get()), pki::Pkcs8Pem(key.get())};
  }
};

}  // namespace orv::test_support
