// The whole server started in-process on a free port, answering over real sockets.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/global.hpp"
#include "dashboard/startup/server.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/program.hpp"
#include "tests/support/test_socket.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using platform::http::testing::RawSocket;
using test_support::DashboardConfig;
using test_support::DashboardFixture;
using test_support::TempDir;

// Starts the complete dashboard inside the test process and talks to it through real sockets, in
// plain HTTP or TLS. Tests that need a running server create a DashboardFixture and change its
// configuration through the edit callback, while those about a refused start call
// Dashboard::Prepare and look at the error kind. Both ways depend on the process-wide
// configuration, so a test that sets it by hand has to do so before Prepare.
TEST(DashboardServer, AnswersTheHealthCheckWithTheMasterHeaders) {
  DashboardFixture server;
  auto reply = server.Get("/hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status": "ok"})");
  EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(reply.Header("Strict-Transport-Security"), "max-age=63072000; includeSubDomains");
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store, no-cache, private");

  // The embedded web client: security headers, no no-cache headers.
  auto script = server.Get("/assets/app.36dfb63d4866abba6f2b.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(script.Header("Cache-Control"), "");
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
}

// Browsers ask every site for its icon: the answer is the web client's icon, from the portal's
// static files (served on the dashboard's host and on every portal domain), and nothing is
// logged for it.
TEST(DashboardServer, AnswersTheBrowsersIconQuietly) {
  DashboardFixture server;
  // Created after the server, so the lines logged during the start are not captured and the list
  // can be expected to be empty.
  test_support::LogCapture log;
  auto icon = server.Get("/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Header("Content-Type"), "image/vnd.microsoft.icon");
  // Opened in binary mode because the body is compared byte for byte with the icon on disk.
  std::ifstream file(std::string(ORV_HOME_DIR) + "/webclient/app/images/favicon.ico",
                     std::ios::binary);
  EXPECT_EQ(icon.body, std::string(std::istreambuf_iterator<char>(file), {}));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

TEST(DashboardServer, HealthCheckFollowsItsSetting) {
  // The setting holds the bare name, and the server answers under it with a slash in front:
  // "status" becomes /status.
  DashboardFixture server(
      {.edit = [](config::Config& c) { c.HealthCheckEndpointName = "status"; }});
  EXPECT_EQ(server.Get("/status").body, R"({"status": "ok"})");
  auto old = server.Get("/hello");
  EXPECT_EQ(old.status, 404);
  // The security headers are expected on a 404 too, so they do not depend on a route having
  // matched.
  EXPECT_EQ(old.Header("X-Frame-Options"), "DENY");
}

TEST(DashboardServer, ABusyPortFailsThePreparation) {
  DashboardFixture first;
  int port = first.port();
  // Only the port changes and the rest of the first server's configuration stays, so the second
  // start differs in nothing but the conflict. The first server must stay alive until Prepare has
  // returned, or the port would be free again.
  config::SetGlobal([&](config::Config& c) { c.ListenPort = port; });
  auto second = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(dashboard::startup::kListenFailed));
}

// Makes two self-signed certificates before each test, one for a plain name and one for a
// wildcard. The directory is a member of the test class, so it outlives any server a test body
// creates.
class TlsDashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.test", "*.b.test"}) {
      // The asterisk is kept out of the file names: "*.b.test" is stored as wild.key and wild.crt,
      // "a.test" as a.key and a.crt.
      std::string file = name[0] == '*' ? "wild" : "a";
      auto run =
          test::RunProgram("/usr/bin/openssl",
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-subj", std::string("/CN=") + name, "-days", "1", "-keyout",
                            Path(file + ".key"), "-out", Path(file + ".crt")});
      // A fatal failure in SetUp makes the framework skip the test body, so no test runs with
      // missing files.
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  std::string Path(const std::string& file) const { return certs_.path() + "/" + file; }
  // Builds paths without looking at the disk, so a test can also name files that do not exist.
  config::CertData Cert(const std::string& domain, const std::string& file) {
    return {domain, Path(file + ".crt"), Path(file + ".key")};
  }
  TempDir certs_;
};

// Performs one TLS handshake that asks for the given server name and returns the common name of
// the certificate presented. A failed handshake gives an empty string, which matches none of the
// expected names. A client context does not verify the peer unless told to, so the self-signed
// certificates are accepted.
std::string PeerName(int port, const std::string& sni) {
  RawSocket sock(port);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  // SSL_set_fd does not take over the descriptor: SSL_free leaves it open, and it stays with the
  // socket object, which must therefore outlive the SSL object.
  SSL_set_fd(ssl, sock.fd());
  SSL_set_tlsext_host_name(ssl, sni.c_str());
  std::string cn;
  if (SSL_connect(ssl) == 1) {
    // The get1 call hands over a reference of its own, hence the X509_free below. The subject name
    // is only a pointer into the certificate and must be used before that.
    X509* peer = SSL_get1_peer_certificate(ssl);
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
    cn = buf;
    X509_free(peer);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return cn;
}

TEST_F(TlsDashboard, PresentsCertificatesByServerName) {
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.HttpServerOptions.UseSSL = true;
    c.HttpServerOptions.Certificates = {Cert("a.test", "a"), Cert("*.b.test", "wild")};
  }});
  EXPECT_EQ(PeerName(server.port(), "x.b.test"), "*.b.test");
  EXPECT_EQ(PeerName(server.port(), "a.test"), "a.test");
  // A name that fits neither certificate gets the first one configured, so the order of the list
  // matters.
  EXPECT_EQ(PeerName(server.port(), "unknown.test"), "a.test");
}

TEST_F(TlsDashboard, UnreadableKeysAndMissingCertificatesStopTheStart) {
  TempDir dir;
  config::SetGlobal([&](config::Config& c) {
    c = DashboardConfig(0, dir.path());
    c.HttpServerOptions.UseSSL = true;
    // SetUp never writes missing.crt or missing.key, so loading the pair has to fail.
    c.HttpServerOptions.Certificates = {Cert("a.test", "missing")};
  });
  auto bad = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(dashboard::startup::kLoadKeysFailed));
  // TLS stays switched on with an empty list. No key is left to fail on, so the error kind changes
  // from the keys to the listener.
  config::SetGlobal([&](config::Config& c) { c.HttpServerOptions.Certificates.clear(); });
  auto none = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(dashboard::startup::kListenFailed));
  // The configuration outlives the test, so it goes back to its defaults for whatever runs next in
  // this process.
  config::SetGlobal([](config::Config& c) { c = config::Config(); });
}

}  // namespace
}  // namespace orv
