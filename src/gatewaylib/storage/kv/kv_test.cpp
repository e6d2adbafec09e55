/*
 * Tests secret lookup from the bottom up: splitting Vault keys, the Vault and Consul stores
 * against local stub servers, and finally references resolved through the process-wide stores. The
 * stubs answer with fixed bodies and record requests, so the tests check both the value returned
 * and what was sent. The last two tests depend on global state: they call ForgetStores first, then
 * set the configuration, because a store once made ignores later settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/kv/consul_store.hpp"
#include "gatewaylib/storage/kv/secret_reference.hpp"
#include "gatewaylib/storage/kv/vault_store.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/loopback_server.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::storage::kv {
namespace {

using test_support::CannedResponse;
using test_support::HttpStub;

TEST(LocateVaultKey, SplitsPathAndFieldByVersion) {
  // For version 2 "/data" is inserted after the first path part, so "mount/app/db" becomes
  // "mount/data/app/db". Exactly one dot must separate path and field: two dots or none are
  // refused.
  struct Case {
    std::string key;
    bool v2;
    std::string path, field;  // empty path: the form is refused
  } cases[] = {
      {"mount/db.pass", false, "mount/db", "pass"},
      {"mount/db.pass", true, "mount/data/db", "pass"},
      {"mount/app/db.pass", true, "mount/data/app/db", "pass"},
      {"db.pass", true, "db", "pass/data"},  // no "/": "/data" goes after the whole key
      {"mount/a.b.c", false, "", ""},
      {"mount/abc", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = LocateVaultKey(c.key, c.v2);
    if (c.path.empty()) {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error().message, kVaultKeyForm);
      continue;
    }
    ASSERT_TRUE(got) << c.key << ": " << got.error().message;
    EXPECT_EQ(got->path, c.path) << c.key;
    EXPECT_EQ(got->field, c.field) << c.key;
  }
}

TEST(VaultStore, ReadsVersionOneAndTwoLayoutsWithTheToken) {
  // Paths not registered below get this 404, which is how "mount/gone.pass" becomes a missing key.
  HttpStub vault({.status = 404, .body = R"({"errors":[]})"});
  vault.On("GET", "/v1/mount/db", {.body = R"({"data":{"pass":"one","n":5}})"});
  vault.On("GET", "/v1/mount/data/db", {.body = R"({"data":{"data":{"pass":"two"}}})"});
  // Only version 1 reads the flat layout; 0, 2 and 7 all read the nested one under "/data/". The
  // field "n" holds a number, and a value that is not a string is reported as not found.
  struct Case {
    int version;
    std::string key;
    std::string want;  // empty: key not found
  } cases[] = {
      {1, "mount/db.pass", "one"}, {0, "mount/db.pass", "two"}, {2, "mount/db.pass", "two"},
      {7, "mount/db.pass", "two"}, {1, "mount/db.n", ""},       {1, "mount/db.none", ""},
      {1, "mount/gone.pass", ""},
  };
  for (const auto& c : cases) {
    auto store = NewVault({.Address = vault.url(), .Token = "root-t", .KVVersion = c.version});
    ASSERT_TRUE(store);
    auto got = (*store)->Get(c.key);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.version << " " << c.key;
      EXPECT_EQ(got.error().message, kKeyNotFound);
    } else {
      ASSERT_TRUE(got) << c.version << " " << c.key << ": " << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
  // Checks all recorded requests, including those whose key was not found.
  for (const auto& r : vault.Requests()) EXPECT_EQ(r.Header("X-Vault-Token"), "root-t");
}

TEST(VaultStore, RefusesWithoutTokenAndRetriesServerErrorsAFewTimes) {
  auto none = NewVault({.Address = "http://127.0.0.1:1"});
  ASSERT_FALSE(none);
  // The message is about the token, not about a failed connection, although the address has no
  // server the test has set up.
  EXPECT_EQ(none.error().message, kVaultNeedsToken);

  HttpStub vault({.status = 503, .body = R"({"errors":["sealed"]})"});
  auto store = NewVault({.Address = vault.url(), .MaxRetries = 3, .Token = "t", .KVVersion = 1});
  ASSERT_TRUE(store);
  auto got = (*store)->Get("m/db.pass");
  ASSERT_FALSE(got);
  // After the retries run out, the error still carries the status and the server's own text.
  EXPECT_NE(got.error().message.find("503"), std::string::npos) << got.error().message;
  EXPECT_NE(got.error().message.find("sealed"), std::string::npos);
  EXPECT_EQ(vault.Hits("/v1/m/db"), 4);  // the read and three retries
}

TEST(ConsulStore, ReadsValuesAndTellsMissingFromEmpty) {
  // The default 404 stands for a missing key, while "app/empty" below exists with a null value;
  // the two must give different results.
  HttpStub consul({.status = 404, .body = ""});
  consul.On("GET", "/v1/kv/app/db",
            {.body = R"([{"Key":"app/db","Value":")" + base64::StdEncode("s3cr3t") + R"("}])"});
  consul.On("GET", "/v1/kv/app/empty", {.body = R"([{"Key":"app/empty","Value":null}])"});
  // The address has no scheme and none is set, so "http" applies. Address and token are both
  // given, so neither environment variable is consulted.
  auto store = NewConsul({.Address = "127.0.0.1:" + std::to_string(consul.port()),
                          .Datacenter = "dc 2",
                          .Token = "acl-1"});
  ASSERT_TRUE(store);
  auto value = (*store)->Get("app/db");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, "s3cr3t");
  auto empty = (*store)->Get("app/empty");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, "");
  auto missing = (*store)->Get("app/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kKeyNotFound);
  auto sent = consul.Requests();
  ASSERT_FALSE(sent.empty());
  // Query escaping writes the space in "dc 2" as "+". The exact match also shows that no "wait"
  // parameter is sent when the wait time is left unset.
  EXPECT_EQ(sent.front().Query(), "dc=dc+2");
  EXPECT_EQ(sent.front().Header("X-Consul-Token"), "acl-1");
}

// A TLS server that asks for a client certificate and answers one Consul entry.
TEST(ConsulStore, PresentsTheClientCertificateAndChecksTheServerName) {
  test_support::TempDir dir;
  auto ca_key = test_support::pki::NewEcKey();
  auto ca = test_support::pki::NewCertificate({.common_name = "Test CA", .ca = true}, ca_key.get());
  // Issues a certificate signed by the test authority, with the name also among its DNS names, and
  // returns certificate and key as PEM text.
  auto issue = [&](const std::string& name, long serial) {
    auto key = test_support::pki::NewEcKey();
    auto cert = test_support::pki::NewCertificate({.common_name = name,
                                                   .dns_names = {name},
                                                   .issuer = ca.get(),
                                                   .issuer_key = ca_key.get(),
                                                   .serial = serial},
                                                  key.get());
    return std::pair{test_support::pki::CertificatePem(cert.get()),
                     test_support::pki::Pkcs8Pem(key.get())};
  };
  auto [server_cert, server_key] = issue("consul.test", 2);
  auto [client_cert, client_key] = issue("node", 3);
  std::string ca_file = dir.path() + "/ca.pem", cert_file = dir.path() + "/client.pem",
              key_file = dir.path() + "/client.key";
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before a store reads them.
  std::ofstream(ca_file) << test_support::pki::CertificatePem(ca.get());
  std::ofstream(cert_file) << client_cert;
  std::ofstream(key_file) << client_key;

  std::string body = R"([{"Key":"k","Value":")" + base64::StdEncode("over-tls") + R"("}])";
  test_support::LoopbackServer server(
      [&](test_support::ServerStream& s) {
        // Reads byte by byte up to the blank line that ends the request head; a GET has no body to
        // wait for.
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n") && s.Read(&c, 1) == 1) head.push_back(c);
        // Content-Length must equal the body's size, or the client would cut the answer short or
        // wait for more.
        s.WriteAll("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      },
      {.cert_pem = server_cert,
       .key_pem = server_key,
       .client_ca_pem = test_support::pki::CertificatePem(ca.get())});

  config::ConsulConfig settings{.Address = server.address(), .Scheme = "https"};
  // The connection goes to the loopback address while the certificate is checked against
  // "consul.test"; this setting makes the two differ.
  settings.TLSConfig = {.Address = "consul.test", .CAFile = ca_file};
  auto without_client = NewConsul(settings);
  // Making the store succeeds because neither client file is set; the failure shows only in the
  // read, when the server gets no client certificate.
  ASSERT_TRUE(without_client);
  EXPECT_FALSE((*without_client)->Get("k"));

  settings.TLSConfig.CertFile = cert_file;
  settings.TLSConfig.KeyFile = key_file;
  auto store = NewConsul(settings);
  ASSERT_TRUE(store);
  auto value = (*store)->Get("k");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, "over-tls");

  settings.TLSConfig.Address = "other.test";  // the certificate does not carry this name
  auto wrong_name = NewConsul(settings);
  // Again the store itself is made without trouble, since the name is compared only once a
  // connection is opened.
  ASSERT_TRUE(wrong_name);
  EXPECT_FALSE((*wrong_name)->Get("k"));

  settings.TLSConfig.KeyFile.clear();
  // With a certificate but no key, NewConsul refuses at once and no request is made.
  EXPECT_FALSE(NewConsul(settings));
}

TEST(KvStore, ResolvesEachReferenceForm) {
  // An earlier test in the same process may have left a store behind, and it would keep its old
  // address whatever is configured below.
  ForgetStores();
  HttpStub consul({.status = 404, .body = ""});
  // Answers the empty key, whose URL is the bare prefix "/v1/kv/".
  consul.On("GET", "/v1/kv/", {.body = R"([{"Key":"","Value":")" + base64::StdEncode("root") +
                                           R"("}])"});
  config::SetGlobal([&](config::Config& c) {
    c.Secrets = {{"db", "pw"}, {"blank", ""}};
    c.KV.Consul.Address = "127.0.0.1:" + std::to_string(consul.port());
  });
  ::setenv("ORV_SECRET_DB_PASS", "from-env", 1);
  struct Case {
    std::string reference;
    std::string want;
    std::string error;  // expected error text instead of a value
  } cases[] = {
      {"secrets://db", "pw", ""},
      {"secrets://blank", "", ""},
      {"secrets://nope", "", "secrets does not exist in config.. nope not found"},
      {"env://db_pass", "from-env", ""},
      {"env://unset_name", "", ""},
      {"vault://m/db.pass", "vault://m/db.pass", ""},  // no token: the reference stays
      {"consul://", "root", ""},                        // the empty key is asked for
      {"SECRETS://db", "SECRETS://db", ""},
      {"http://upstream:8080/", "http://upstream:8080/", ""},
  };
  for (const auto& c : cases) {
    auto got = KvStore(c.reference);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.reference;
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.reference << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.reference;
  }
  // One reference in the table names Consul, so one request is expected; setting up the store
  // sends none to this path.
  EXPECT_EQ(consul.Hits("/v1/kv/"), 1);
  EXPECT_EQ(VaultStore(), nullptr);
}

TEST(KvStore, AVaultSetUpThatFailedIsTriedAgainAndThenKept) {
  ForgetStores();
  HttpStub vault;
  vault.On("GET", "/v1/m/data/db", {.body = R"({"data":{"data":{"pass":"v2"}}})"});
  config::SetGlobal([&](config::Config& c) { c.KV.Vault.Address = vault.url(); });
  // Fails because the configuration has an address but no token yet.
  EXPECT_FALSE(SetUpVault());
  config::SetGlobal([&](config::Config& c) { c.KV.Vault.Token = std::string("t"); });
  // No second SetUpVault call is needed: resolving the reference tries the set-up again and now
  // finds the token.
  auto got = KvStore("vault://m/db.pass");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "v2");
  auto kept = VaultStore();
  config::SetGlobal([&](config::Config& c) { c.KV.Vault.Token.clear(); });
  // Without a token a new set-up would fail. Success and the same pointer show that the existing
  // store is returned without reading the configuration again.
  EXPECT_TRUE(SetUpVault());
  EXPECT_EQ(VaultStore(), kept);
}

}  // namespace
}  // namespace orv::gatewaylib::storage::kv
