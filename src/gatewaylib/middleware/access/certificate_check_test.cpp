/*
 * Runs the certificate step against an API whose accepted certificates are PEM files on disk. The
 * fixture writes the files, puts one path into the global configuration and one into the API's
 * definition, and gives the API a manager that reads certificates by path. The test then varies
 * only the TLS flag and the DER certificates of the request, and compares code and message of each
 * outcome.
 */
#include "gatewaylib/middleware/access/certificate_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gatewaylib/certs/certificate.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

using test_support::CaseCode;

namespace fs = std::filesystem;
namespace pki = test_support::pki;

// Certificates named by file (a manager made with file ids reads them): one the API lists, one
// the node allows for every API, one nobody allows.
class CertificateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("orv-mtls-step-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The key goes into key_ first: its back() makes the certificate, and the grown size gives the
    // names "client 1" to "client 3".
    for (auto* cert : {&api_cert_, &node_cert_, &stranger_}) {
      key_.push_back(pki::NewEcKey());
      *cert = pki::NewCertificate({.common_name = "client " + std::to_string(key_.size())},
                                  key_.back().get());
    }
    // The configuration is global and outlives the fixture, so TearDown has to clear the list
    // again. The stranger's certificate is written to neither list.
    config::SetGlobal([&](config::Config& conf) {
      conf.Security.Certificates.API = {Write("node.pem", node_cert_.get())};
    });
    api_ = test_support::ApiWith(
        record::Json::object(), record::Json::object(),
        {{"use_mutual_tls_auth", true},
         {"client_certificates", {Write("api.pem", api_cert_.get())}}});
    auto stores = std::make_shared<NodeStores>();
    stores->certificates = certs::NewCertificateManager({.file_ids = true});
    api_->stores = stores;
  }
  void TearDown() override {
    config::SetGlobal([](config::Config& conf) { conf.Security.Certificates.API.clear(); });
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, X509* cert) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned as the certificate's id.
    std::ofstream(dir_ / name) << pki::CertificatePem(cert);
    return (dir_ / name).string();
  }

  fs::path dir_;
  std::vector<pki::Key> key_;
  pki::Cert api_cert_, node_cert_, stranger_;
  std::shared_ptr<ApiContext> api_;
};

TEST_F(CertificateCheckTest, AllowsTheApisAndTheNodesCertificatesOnly) {
  // Kept in a variable because the expected message holds the hash of the very bytes that are
  // presented.
  const std::string stranger_der = pki::Der(stranger_.get());
  struct Case {
    const char* name;
    bool tls;
    std::vector<std::string> presented;
    int code;
    std::string message;
  } cases[] = {
      {"plain connection", false, {}, 403, "TLS not enabled"},
      {"no certificate", true, {}, 403, "Client TLS certificate is required"},
      {"the API's", true, {pki::Der(api_cert_.get())}, 200, ""},
      {"the node's", true, {pki::Der(node_cert_.get())}, 200, ""},
      {"a stranger's", true, {stranger_der}, 403,
       "Certificate with SHA256 " + certs::HexSHA256(stranger_der) + " not allowed"},
  };
  CertificateCheck step;
  for (const auto& c : cases) {
    auto request = test_support::MakeRequest("GET", "/api/x");
    request.tls = c.tls;
    request.peer_certificates_der = c.presented;
    ctx::RequestContext context;
    auto outcome = test_support::RunStepIn(step, *api_, request, context);
    EXPECT_EQ(CaseCode(outcome), c.code) << c.name;
    EXPECT_EQ(outcome.error.value_or(""), c.message) << c.name;
  }
  // A request the API lets through unfiltered is not checked.
  auto request = test_support::MakeRequest("GET", "/api/x");
  ctx::RequestContext context;
  // No certificate is put on this request, so it passes on the list verdict alone.
  context.Facts().list_verdict = ctx::ListVerdict::kIgnored;
  EXPECT_FALSE(test_support::RunStepIn(step, *api_, request, context).error.has_value());
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::access
