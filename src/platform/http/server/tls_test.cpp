#include "platform/http/tls/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files/sealed_memory_file.hpp"
#include "platform/http/tls/cipher_names.hpp"
#include "platform/http/tls/hello_tls.hpp"
#include "platform/http/server/server.hpp"
#include "tests/support/platform/serving_threads.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::platform::http {
namespace {

namespace fs = std::filesystem;

TEST(SelectCertificate, ExactThenWildcardLabelsThenFirst) {
  std::vector<std::string> names = {"first.test", "a.test", "*.b.test", "*.*.c", "a.test"};
  struct Case {
    const char* asked;
    size_t index;
  } cases[] = {
      {"a.test", 4},        // the later of two equal names wins
      {"A.TEST.", 4},       // lower case, trailing dots removed
      {"x.b.test", 2},      // *.b.test
      {"b.test", 0},        // the wildcard needs a label in front
      {"x.y.c", 3},         // *.*.c
      {"unknown.test", 0},  // nothing matches: the first
      {"", 0},              // no name asked for
  };
  for (const auto& c : cases) EXPECT_EQ(SelectCertificate(names, c.asked), c.index) << c.asked;
  EXPECT_EQ(SelectCertificate({"only.test"}, "other.test"), 0u);
  EXPECT_EQ(SelectCertificate({"x", "*.*.*"}, "a.b.c"), 1u);
}

// A self-signed EC certificate for `cn`, written as PEM files in `dir`.
struct CertFiles {
  std::string cert;
  std::string key;
};

CertFiles MakeCert(const fs::path& dir, const std::string& cn, const std::string& file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  CertFiles out{(dir / (file + ".crt")).string(), (dir / (file + ".key")).string()};
  FILE* f = std::fopen(out.cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(out.key.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

class TlsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  KeyPair Load(const std::string& cn, const std::string& file) {
    auto files = MakeCert(dir_, cn, file);
    auto pair = LoadKeyPair(files.cert, files.key);
    EXPECT_TRUE(pair) << pair.error().message;
    return pair ? *pair : KeyPair();
  }
  fs::path dir_;
};

TEST_F(TlsFiles, LoadingFailsForMissingFilesAndForeignKeys) {
  auto a = MakeCert(dir_, "a", "a");
  auto b = MakeCert(dir_, "b", "b");
  auto missing = LoadKeyPair((dir_ / "none.crt").string(), a.key);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("none.crt"), std::string::npos);
  auto foreign = LoadKeyPair(a.cert, b.key);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "private key does not match public key");
  auto garbage = LoadKeyPair(a.key, a.key);  // a key file is no certificate
  EXPECT_FALSE(garbage);
}

struct Handshake {
  bool ok = false;
  std::string peer_cn;
  std::string cipher;
  std::string body;
};

// Connects to the port, asks for `sni` and fetches "/" over the session.
// With `client`, presents that certificate when the server asks for one.
// With `resume`, offers that session; with `keep`, keeps the session the handshake made.
Handshake Connect(int port, const std::string& sni, int max_version = 0,
                  const CertFiles* client = nullptr, SSL_SESSION* resume = nullptr,
                  SSL_SESSION** keep = nullptr, bool* resumed = nullptr) {
  Handshake out;
  testing::RawSocket sock(port);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
  if (client) {
    SSL_CTX_use_certificate_file(ctx, client->cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, client->key.c_str(), SSL_FILETYPE_PEM);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sock.fd());
  if (!sni.empty()) SSL_set_tlsext_host_name(ssl, sni.c_str());
  if (resume) SSL_set_session(ssl, resume);
  if (SSL_connect(ssl) == 1) {
    if (resumed) *resumed = SSL_session_reused(ssl) == 1;
    out.ok = true;
    X509* peer = SSL_get1_peer_certificate(ssl);
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
    out.peer_cn = buf;
    X509_free(peer);
    out.cipher = SSL_get_cipher_name(ssl);
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    char chunk[1024];
    int n;
    while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) out.body.append(chunk, n);
    if (keep) *keep = SSL_get1_session(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

class TlsServer {
 public:
  explicit TlsServer(
      TlsOptions tls,
      Handler handler =
          [](Request& req, Response& res) {
            res.Write(std::string(req.tls ? "tls " : "plain ") + req.server_name);
          },
      ServerOptions options = {}) {
    auto server = Server::Listen("127.0.0.1", 0, std::move(options), std::move(tls));
    EXPECT_TRUE(server) << server.error().message;
    if (!server) return;
    server_ = std::move(*server);
    thread_ = std::thread([this, handler = std::move(handler)] { (void)server_->Serve(handler); });
  }
  ~TlsServer() {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
  }
  int port() const { return server_->Port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(TlsFiles, PresentsTheCertificateChosenByTheAskedName) {
  TlsOptions tls;
  tls.certificates = {{"a.test", Load("cert a", "a")},
                      {"*.b.test", Load("cert wildcard b", "b")},
                      {"c.test", Load("cert c", "c")}};
  TlsServer server(std::move(tls));
  struct Case {
    const char* sni;
    const char* cn;
  } cases[] = {
      {"a.test", "cert a"},       {"x.b.test", "cert wildcard b"},
      {"unknown.test", "cert a"}, {"", "cert a"},
      {"C.Test", "cert c"},
  };
  for (const auto& c : cases) {
    auto h = Connect(server.port(), c.sni);
    ASSERT_TRUE(h.ok) << c.sni;
    EXPECT_EQ(h.peer_cn, c.cn) << c.sni;
  }
  auto h = Connect(server.port(), "x.b.test");
  EXPECT_NE(h.body.find("tls x.b.test"), std::string::npos) << h.body;
}

TEST_F(TlsFiles, StreamedBodiesAndAnswersCompletedLaterOverTls) {
  TlsOptions tls;
  tls.certificates = {{"a", Load("a", "a")}};
  ServerOptions options;
  options.stream_body = [](const Request&) { return true; };
  options.serve_inline = [](const Request&) { return true; };
  TlsServer server(
      std::move(tls),
      [](Request& request, Response& response) {
        auto completion = response.AnswerLater();
        // The body is read on a worker; the answer is completed from there.
        completion->RunOnWorker([&request, &response, completion] {
          std::string got = request.body;
          if (request.body_stream) {
            auto body = ReadWholeBody(*request.body_stream);
            got = body ? *body : body.error().message;
          }
          response.Write(request.path + " " + std::to_string(got.size()) + " " +
                         got.substr(0, 4));
          completion->Complete();
        });
      },
      std::move(options));
  testing::RawSocket sock(server.port());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sock.fd());
  ASSERT_EQ(SSL_connect(ssl), 1);
  auto send = [&](const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const int n = SSL_write(ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  };
  // Reads one answer with a Content-Length (the test's answers all have one).
  std::string pending;
  auto answer = [&]() -> std::string {
    char chunk[16384];
    for (;;) {
      const auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto total = end + 4 + testing::RawSocket::ContentLength(pending.substr(0, end + 2));
        if (pending.size() >= total) {
          std::string one = pending.substr(end + 4, total - end - 4);
          pending.erase(0, total);
          return one;
        }
      }
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return "connection ended: " + pending;
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  };
  const std::string big(300000, 'q');
  send("POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(big.size()) +
       "\r\n\r\n" + big);
  EXPECT_EQ(answer(), "/big 300000 qqqq");
  // The connection goes on with the next request.
  send("POST /small HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(answer(), "/small 3 abc");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST_F(TlsFiles, ASingleCertificateAnswersEveryName) {
  TlsOptions tls;
  tls.certificates = {{"named.test", Load("the only one", "only")}};
  TlsServer server(std::move(tls));
  EXPECT_EQ(Connect(server.port(), "other.test").peer_cn, "the only one");
}

TEST_F(TlsFiles, MinimumVersionRefusesOlderClients) {
  TlsOptions tls;
  tls.certificates = {{"a", Load("a", "a")}};
  tls.min_version = 772;  // TLS 1.3
  TlsServer server(std::move(tls));
  EXPECT_FALSE(Connect(server.port(), "a", TLS1_2_VERSION).ok);
  EXPECT_TRUE(Connect(server.port(), "a").ok);
}

// With the listener's own certificate and with settings chosen per hello, whose connections
// move to a context presenting the chosen certificate.
TEST_F(TlsFiles, NamedCipherSuitesAreTheOnesOffered) {
  const KeyPair pair = Load("a", "a");
  auto settings = HelloTls::Make({{"a", pair}}, ClientCertificatePolicy::kNone, {});
  ASSERT_TRUE(settings);
  for (bool per_hello : {false, true}) {
    SCOPED_TRACE(per_hello ? "settings per hello" : "listener's certificate");
    TlsOptions tls;
    if (per_hello) {
      tls.per_hello = [&settings](std::string_view) { return *settings; };
    } else {
      tls.certificates = {{"a", pair}};
    }
    tls.cipher_suites = CipherAliasesToCodes(
        {"TLS_RSA_WITH_RC4_128_SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"});
    TlsServer server(std::move(tls));
    auto h = Connect(server.port(), "a", TLS1_2_VERSION);
    ASSERT_TRUE(h.ok);
    // A default client would settle on an AES-256 suite.
    EXPECT_EQ(h.cipher, "ECDHE-ECDSA-AES128-GCM-SHA256");
  }
}

// An answer kept in an in-memory file cannot go from the file to the socket when the
// connection is encrypted: it is written through the file's mapping instead.
TEST_F(TlsFiles, AnAnswerFromAFileArrivesWholeOverTls) {
  std::string kept(3u << 20, 'k');
  for (std::size_t i = 0; i < kept.size(); i += 997) kept[i] = static_cast<char>('a' + i % 26);
  auto file = files::SealedMemoryFile::Create("answer", kept);
  ASSERT_TRUE(file) << file.error().message;
  TlsOptions tls;
  tls.certificates = {{"a", Load("a", "a")}};
  TlsServer server(std::move(tls), [&](Request&, Response& res) {
    res.Header().Set("Content-Type", "application/octet-stream");
    res.WriteSharedFile(*file);
    res.Write("own ending");
  });
  auto h = Connect(server.port(), "a");
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(testing::HeaderOf(h.body, "Content-Length"), std::to_string(kept.size() + 10));
  EXPECT_TRUE(testing::BodyOf(h.body) == kept + "own ending") << h.body.size() << " bytes";
}

// Requests in records of their own, with a pause between them, on one connection: the server
// reads each record after it has emptied the socket of the one before.
TEST_F(TlsFiles, RequestsSentInSeveralRecordsAreReadWholeOnAKeptAliveConnection) {
  TlsOptions tls;
  tls.certificates = {{"a", Load("a", "a")}};
  TlsServer server(std::move(tls), [](Request& req, Response& res) { res.Write(req.path); });
  testing::RawSocket sock(server.port());
  const timeval limit{10, 0};  // a read that gets nothing fails instead of waiting for ever
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sock.fd());
  ASSERT_EQ(SSL_connect(ssl), 1);
  for (std::string path : {"/first", "/second"}) {
    for (std::string piece : {"GET " + path + " HTTP/1.1\r\n", std::string("Host: a\r\n"),
                              std::string("\r\n")}) {
      ASSERT_EQ(SSL_write(ssl, piece.data(), static_cast<int>(piece.size())),
                static_cast<int>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string answer;
    char chunk[1024];
    while (answer.find("\r\n\r\n") == std::string::npos ||
           testing::BodyOf(answer).size() < path.size()) {
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      ASSERT_GT(n, 0) << "the answer to " << path << " did not come: " << answer;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(testing::StatusOf(answer), 200);
    EXPECT_EQ(testing::BodyOf(answer), path);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

// A listener asks for a client certificate only when told to, never requires one, and hands
// what the client presented to the handler.
TEST_F(TlsFiles, ClientCertificatesReachHandlersOnlyWhenAskedFor) {
  auto client = MakeCert(dir_, "client one", "client");
  std::string client_der;
  {
    FILE* f = std::fopen(client.cert.c_str(), "r");
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char* der = nullptr;
    int length = i2d_X509(x, &der);
    client_der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    X509_free(x);
  }
  Handler tell = [client_der](Request& req, Response& res) {
    bool same = !req.peer_certificates_der.empty() && req.peer_certificates_der[0] == client_der;
    res.Write("certs " + std::to_string(req.peer_certificates_der.size()) +
              (same ? " same" : ""));
  };
  struct Case {
    bool ask;
    bool present;
    const char* told;
  } cases[] = {
      {false, true, "certs 0"},
      {true, true, "certs 1 same"},
      {true, false, "certs 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ask) + std::to_string(c.present));
    TlsOptions tls;
    tls.certificates = {{"a.test", Load("server", "server")}};
    tls.request_client_certificate = c.ask;
    TlsServer server(std::move(tls), tell);
    auto h = Connect(server.port(), "a.test", 0, c.present ? &client : nullptr);
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(h.body.ends_with(c.told)) << h.body;
  }
}

std::string DerOf(const CertFiles& files) {
  FILE* f = std::fopen(files.cert.c_str(), "r");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char* der = nullptr;
  int length = i2d_X509(x, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// Each hello gets the settings chosen for its name: the certificate, and whether a client
// certificate is not asked for, asked for, or required and verified.
TEST_F(TlsFiles, EachHelloGetsTheSettingsChosenForItsName) {
  auto trusted = MakeCert(dir_, "trusted client", "trusted");
  auto stranger = MakeCert(dir_, "stranger", "stranger");
  const ClientCertificatePolicy kNone = ClientCertificatePolicy::kNone;
  const ClientCertificatePolicy kAsk = ClientCertificatePolicy::kRequest;
  const ClientCertificatePolicy kRequire = ClientCertificatePolicy::kRequireAndVerify;
  std::map<std::string, std::shared_ptr<const HelloTls>> by_name;
  auto make = [&](const std::string& cn, ClientCertificatePolicy policy) {
    auto made = HelloTls::Make({{cn, Load(cn, cn)}}, policy, {DerOf(trusted)});
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  };
  by_name["open.test"] = make("open.test", kNone);
  by_name["ask.test"] = make("ask.test", kAsk);
  by_name["mtls.test"] = make("mtls.test", kRequire);
  by_name[""] = make("no name", kNone);
  std::mutex mu;
  std::vector<std::string> asked;
  TlsOptions tls;  // no certificate of its own
  tls.per_hello = [&](std::string_view name) -> std::shared_ptr<const HelloTls> {
    std::lock_guard lock(mu);
    asked.emplace_back(name);
    auto found = by_name.find(std::string(name));
    return found == by_name.end() ? nullptr : found->second;
  };
  TlsServer server(std::move(tls), [](Request& req, Response& res) {
    res.Write("certs " + std::to_string(req.peer_certificates_der.size()));
  });
  struct Case {
    const char* sni;
    const CertFiles* client;
    bool ok;
    const char* cn;
    const char* body;
  } cases[] = {
      {"open.test", &trusted, true, "open.test", "certs 0"},
      {"ask.test", nullptr, true, "ask.test", "certs 0"},
      {"ask.test", &stranger, true, "ask.test", "certs 1"},
      {"mtls.test", &trusted, true, "mtls.test", "certs 1"},
      {"mtls.test", nullptr, false, "", ""},
      {"mtls.test", &stranger, false, "", ""},
      {"", &trusted, true, "no name", "certs 0"},
  };
  for (int version : {TLS1_2_VERSION, 0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.sni) + (c.client ? " with " + c.client->cert : " without") +
                   " max version " + std::to_string(version));
      auto h = Connect(server.port(), c.sni, version, c.client);
      // Under TLS 1.3 the client ends its handshake before the server judges its certificate:
      // a refused client gets no answer.
      ASSERT_EQ(h.ok && !h.body.empty(), c.ok);
      if (!c.ok) continue;
      EXPECT_EQ(h.peer_cn, c.cn);
      EXPECT_TRUE(h.body.ends_with(c.body)) << h.body;
    }
  }
  std::lock_guard lock(mu);
  EXPECT_NE(std::find(asked.begin(), asked.end(), ""), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "mtls.test"), asked.end());
}

// The session of a connection that got an answer and was then shut by the client.
SSL_SESSION* KeptAliveSession(int port, const std::string& sni, int version) {
  testing::RawSocket sock(port);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, version);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sock.fd());
  SSL_set_tlsext_host_name(ssl, sni.c_str());
  SSL_SESSION* session = nullptr;
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  char chunk[1024];
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, req.data(), static_cast<int>(req.size())) > 0 &&
      SSL_read(ssl, chunk, sizeof chunk) > 0) {
    session = SSL_get1_session(ssl);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return session;
}

// A session made under one name's settings is not resumed under another's: a client could
// otherwise skip a required certificate by resuming what it got from a name without one.
TEST_F(TlsFiles, ASessionIsNotResumedUnderOtherSettings) {
  auto trusted = MakeCert(dir_, "trusted client", "trusted");
  auto open = HelloTls::Make({{"open.test", Load("open", "open")}},
                             ClientCertificatePolicy::kNone, {});
  auto mtls = HelloTls::Make({{"mtls.test", Load("mtls", "mtls")}},
                             ClientCertificatePolicy::kRequireAndVerify, {DerOf(trusted)});
  ASSERT_TRUE(open && mtls);
  TlsOptions tls;
  tls.per_hello = [&](std::string_view name) { return name == "mtls.test" ? *mtls : *open; };
  TlsServer server(std::move(tls));
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    SSL_SESSION* session = KeptAliveSession(server.port(), "open.test", version);
    ASSERT_NE(session, nullptr);
    bool resumed = false;
    // The same settings resume it: the check below is not passed for want of resumption.
    auto again = Connect(server.port(), "open.test", version, nullptr, session, nullptr, &resumed);
    ASSERT_TRUE(again.ok && !again.body.empty());
    EXPECT_TRUE(resumed);
    auto other = Connect(server.port(), "mtls.test", version, nullptr, session, nullptr, &resumed);
    EXPECT_FALSE(other.ok && !other.body.empty());
    SSL_SESSION_free(session);
  }
}

// A session is resumed whichever I/O thread serves the connection that offers it: by its ticket
// (TLS 1.3 and 1.2) and, for a TLS 1.2 client that takes no tickets, by its identifier; with
// the listener's own certificate and with settings chosen per hello. The connections are held
// open, so that they are spread over every thread (which the answering threads show).
TEST_F(TlsFiles, ASessionIsResumedOnEveryIoThread) {
  struct Case {
    const char* name;
    int version;
    bool tickets;
    bool per_hello;
  };
  const Case cases[] = {
      {"TLS 1.3", TLS1_3_VERSION, true, false},
      {"TLS 1.2, ticket", TLS1_2_VERSION, true, false},
      {"TLS 1.2, session identifier", TLS1_2_VERSION, false, false},
      {"TLS 1.3, settings per hello", TLS1_3_VERSION, true, true},
      {"TLS 1.2, session identifier, settings per hello", TLS1_2_VERSION, false, true},
  };
  const KeyPair pair = Load("resumed", "resumed");
  auto settings = HelloTls::Make({{"r.test", pair}}, ClientCertificatePolicy::kNone, {});
  ASSERT_TRUE(settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsOptions tls;
    if (c.per_hello) {
      tls.per_hello = [&settings](std::string_view) { return *settings; };
    } else {
      tls.certificates = {{"r.test", pair}};
    }
    ServerOptions options;
    options.io_threads = 4;
    options.serve_inline = [](const Request&) { return true; };  // the handler runs on its loop
    testing::ServingThreads answering;
    TlsServer server(std::move(tls), answering.Answer("answered"), options);
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(client, c.version);
    SSL_CTX_set_max_proto_version(client, c.version);
    if (!c.tickets) SSL_CTX_set_options(client, SSL_OP_NO_TICKET);
    SSL_SESSION* session = nullptr;
    constexpr int kReconnections = 16;
    int resumed = 0;
    std::vector<std::pair<std::unique_ptr<testing::RawSocket>, SSL*>> open;
    for (int round = 0; round <= kReconnections; ++round) {
      auto sock = std::make_unique<testing::RawSocket>(server.port());
      SSL* ssl = SSL_new(client);
      SSL_set_fd(ssl, sock->fd());
      SSL_set_tlsext_host_name(ssl, "r.test");
      if (session != nullptr) SSL_set_session(ssl, session);
      // Kept alive and shut by the client: a connection the server ends leaves a session that
      // is not resumed.
      const std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
      std::string answer;
      if (SSL_connect(ssl) == 1 && SSL_write(ssl, req.data(), static_cast<int>(req.size())) > 0) {
        char chunk[1024];
        for (int n; !answer.ends_with("answered") && (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) {
          answer.append(chunk, n);
        }
      }
      EXPECT_TRUE(answer.ends_with("answered")) << "round " << round << ": " << answer;
      if (session == nullptr) {
        session = SSL_get1_session(ssl);  // with the tickets that came before the answer
      } else if (SSL_session_reused(ssl) == 1) {
        ++resumed;
      }
      open.emplace_back(std::move(sock), ssl);
    }
    EXPECT_EQ(resumed, kReconnections);
    EXPECT_EQ(answering.Count(), options.io_threads);
    for (auto& [sock, ssl] : open) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    SSL_SESSION_free(session);
    SSL_CTX_free(client);
  }
}

TEST(HelloTls, ServerNameOfTheExtension) {
  auto extension = [](std::string name, unsigned char type = 0) {
    std::string entry;
    entry.push_back(static_cast<char>(type));
    entry.push_back(static_cast<char>(name.size() >> 8));
    entry.push_back(static_cast<char>(name.size() & 0xff));
    entry += name;
    std::string out;
    out.push_back(static_cast<char>(entry.size() >> 8));
    out.push_back(static_cast<char>(entry.size() & 0xff));
    return out + entry;
  };
  EXPECT_EQ(ServerNameOfExtension(extension("a.test")), "a.test");
  EXPECT_EQ(ServerNameOfExtension(extension("a.test", 1)), "");
  EXPECT_EQ(ServerNameOfExtension(extension(std::string("a\0b", 3))), "");
  EXPECT_EQ(ServerNameOfExtension(extension("a.test").substr(0, 6)), "");
  EXPECT_EQ(ServerNameOfExtension(""), "");
  std::string wrong_length = extension("a.test");
  wrong_length[4] = 9;  // the name claims more than there is
  EXPECT_EQ(ServerNameOfExtension(wrong_length), "");
}

TEST(TlsListener, NeedsAtLeastOneCertificate) {
  auto server = Server::Listen("127.0.0.1", 0, {}, TlsOptions{});
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().message.find("certificate"), std::string::npos);
}

}  // namespace
}  // namespace orv::platform::http
