// The whole server started in-process on a free port, answering over real sockets.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <thread>

#include "config/global.hpp"
#include "dashboard/startup/server.hpp"
#include "platform/http/test_socket.hpp"
#include "tests/support/program.hpp"

namespace orv {
namespace {

using platform::http::testing::BodyOf;
using platform::http::testing::HeaderOf;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

class RunningDashboard {
 public:
  explicit RunningDashboard(const std::function<void(config::Config&)>& edit) {
    config::SetGlobal([&](config::Config& c) {
      c = config::Config();
      c.ListenPort = 0;
      c.PageSize = 10;
      c.NotificationsListenPort = 5000;
      edit(c);
    });
    auto prepared = dashboard::startup::Dashboard::Prepare({});
    EXPECT_TRUE(prepared) << prepared.error().message;
    if (!prepared) return;
    dashboard_ = std::move(*prepared);
    thread_ = std::thread([this] { served_ = dashboard_->Serve(); });
  }
  ~RunningDashboard() {
    if (thread_.joinable()) {
      dashboard_->Stop();
      thread_.join();
    }
    config::SetGlobal([](config::Config& c) { c = config::Config(); });
  }
  int port() const { return dashboard_->Port(); }
  bool ok() const { return dashboard_ != nullptr; }

 private:
  std::unique_ptr<dashboard::startup::Dashboard> dashboard_;
  std::thread thread_;
  Status served_;
};

std::string Get(int port, const std::string& path) {
  RawSocket s(port);
  s.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return s.ReadUntil([](const std::string&) { return false; });
}

TEST(DashboardServer, AnswersTheHealthCheckWithTheMasterHeaders) {
  RunningDashboard server([](config::Config&) {});
  ASSERT_TRUE(server.ok());
  std::string reply = Get(server.port(), "/hello");
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(BodyOf(reply), R"({"status": "ok"})");
  EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY");
  EXPECT_EQ(HeaderOf(reply, "Strict-Transport-Security"), "max-age=63072000; includeSubDomains");
  EXPECT_EQ(HeaderOf(reply, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOf(reply, "Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(HeaderOf(reply, "Cache-Control"), "no-store, no-cache, private");

  // The embedded web client: security headers, no no-cache headers.
  std::string script = Get(server.port(), "/assets/console.js");
  EXPECT_EQ(StatusOf(script), 200);
  EXPECT_EQ(HeaderOf(script, "X-Frame-Options"), "DENY");
  EXPECT_EQ(HeaderOf(script, "Cache-Control"), "");
  EXPECT_EQ(HeaderOf(script, "Content-Type"), "text/javascript; charset=utf-8");
}

TEST(DashboardServer, HealthCheckFollowsItsSetting) {
  RunningDashboard server([](config::Config& c) { c.HealthCheckEndpointName = "status"; });
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(BodyOf(Get(server.port(), "/status")), R"({"status": "ok"})");
  std::string old = Get(server.port(), "/hello");
  EXPECT_EQ(StatusOf(old), 404);
  EXPECT_EQ(HeaderOf(old, "X-Frame-Options"), "DENY");
}

TEST(DashboardServer, ABusyPortFailsThePreparation) {
  RunningDashboard first([](config::Config&) {});
  ASSERT_TRUE(first.ok());
  int port = first.port();
  config::SetGlobal([&](config::Config& c) { c.ListenPort = port; });
  auto second = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is("listener"));
}

class TlsDashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orv-dash-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"a.test", "*.b.test"}) {
      std::string file = name[0] == '*' ? "wild" : "a";
      auto run = test::RunProgram(
          "/usr/bin/openssl",
          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-subj", std::string("/CN=") + name, "-days", "1", "-keyout",
           (dir_ / (file + ".key")).string(), "-out", (dir_ / (file + ".crt")).string()});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  config::CertData Cert(const std::string& domain, const std::string& file) {
    return {domain, (dir_ / (file + ".crt")).string(), (dir_ / (file + ".key")).string()};
  }
  std::filesystem::path dir_;
};

std::string PeerName(int port, const std::string& sni) {
  RawSocket sock(port);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sock.fd());
  SSL_set_tlsext_host_name(ssl, sni.c_str());
  std::string cn;
  if (SSL_connect(ssl) == 1) {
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
  RunningDashboard server([&](config::Config& c) {
    c.HttpServerOptions.UseSSL = true;
    c.HttpServerOptions.Certificates = {Cert("a.test", "a"), Cert("*.b.test", "wild")};
  });
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(PeerName(server.port(), "x.b.test"), "*.b.test");
  EXPECT_EQ(PeerName(server.port(), "a.test"), "a.test");
  EXPECT_EQ(PeerName(server.port(), "unknown.test"), "a.test");
}

TEST_F(TlsDashboard, UnreadableKeysAndMissingCertificatesStopTheStart) {
  config::SetGlobal([&](config::Config& c) {
    c = config::Config();
    c.HttpServerOptions.UseSSL = true;
    c.HttpServerOptions.Certificates = {Cert("a.test", "missing")};
  });
  auto bad = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is("loadkeys"));
  config::SetGlobal([&](config::Config& c) { c.HttpServerOptions.Certificates.clear(); });
  auto none = dashboard::startup::Dashboard::Prepare({});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is("listener"));
  config::SetGlobal([](config::Config& c) { c = config::Config(); });
}

}  // namespace
}  // namespace orv
