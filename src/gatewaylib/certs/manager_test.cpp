#include "gatewaylib/certs/manager.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::certs {
namespace {

namespace pki = test_support::pki;

constexpr const char* kOrg = "5e9d9544a1dcd60001d0ed20";
constexpr const char* kSecret = "manager-secret";

// RSA keys take long to make: the tests share a few.
pki::Key RsaKey(int which) {
  static const std::vector<pki::Key> keys = {pki::NewRsaKey(), pki::NewRsaKey(), pki::NewRsaKey()};
  return keys.at(which);
}

class CertificateManagerTest : public ::testing::Test {
 protected:
  CertificateManagerTest() {
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    store_ = std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "cert-");
    manager_ = Manager(kSecret);
  }

  std::unique_ptr<CertificateManager> Manager(std::string secret) {
    return NewCertificateManager(
        {.storage = store_, .secret = std::move(secret), .clock = [this] { return now_; }});
  }
  std::string Stored(const std::string& id) { return redis_.Command({"GET", "cert-raw-" + id}); }
  std::string Index(const std::string& org) {
    return redis_.Command({"LRANGE", "cert-" + org + "-index", "0", "-1"});
  }

  test_support::RedisServer redis_;
  std::shared_ptr<storage::RedisCluster> store_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::unique_ptr<CertificateManager> manager_;

  pki::Key ca_key_ = RsaKey(0);
  pki::Cert ca_ = pki::NewCertificate({.common_name = "Issuer", .ca = true}, ca_key_.get());
  pki::Key leaf_key_ = RsaKey(1);
  pki::Cert leaf_ = pki::NewCertificate(
      {.common_name = "leaf", .issuer = ca_.get(), .issuer_key = ca_key_.get(), .serial = 2},
      leaf_key_.get());
};

TEST_F(CertificateManagerTest, ChainIsStoredUnderTheLeafsIdAndIndexed) {
  std::string upload = pki::CertificatePem(leaf_.get()) + pki::CertificatePem(ca_.get());
  auto id = manager_->Add(upload, kOrg);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, kOrg + HexSHA256(pki::Der(leaf_.get())));
  // redis-cli --raw drops the final newline of the value.
  EXPECT_EQ(Stored(*id) + "\n",
            pki::CertificatePem(leaf_.get()) + "\n" + pki::CertificatePem(ca_.get()));
  EXPECT_EQ(Index(kOrg), "raw-" + *id);

  auto listed = manager_->List({*id}, kCertificateAny);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0]);
  EXPECT_EQ(listed[0]->chain.size(), 2u);
  EXPECT_EQ(listed[0]->fingerprint, HexSHA256(pki::Der(leaf_.get())));

  auto again = manager_->Add(upload, kOrg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Certificate with " + *id + " id already exists");
  auto other = manager_->Add(upload, "otherorg");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(*other, "otherorg" + HexSHA256(pki::Der(leaf_.get())));
}

TEST_F(CertificateManagerTest, PrivateKeysAreStoredEncryptedInEveryUploadedForm) {
  auto ec_key = pki::NewEcKey();
  auto ec_cert = pki::NewCertificate({.common_name = "ec"}, ec_key.get());
  struct Case {
    const char* name;
    X509* cert;
    EVP_PKEY* key;
    std::string key_pem;
    const char* openssl_tool;
  };
  const Case cases[] = {
      {"PKCS#1", leaf_.get(), leaf_key_.get(), pki::TraditionalKeyPem(leaf_key_.get()), "rsa"},
      {"PKCS#8", leaf_.get(), leaf_key_.get(), pki::Pkcs8Pem(leaf_key_.get()), "pkey"},
      {"SEC1", ec_cert.get(), ec_key.get(), pki::TraditionalKeyPem(ec_key.get()), "ec"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    redis_.Command({"FLUSHALL"});
    manager_->FlushCache();
    auto id = manager_->Add(pki::CertificatePem(c.cert) + c.key_pem, kOrg);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, kOrg + HexSHA256(pki::Der(c.cert)));
    std::string text = Stored(*id);
    EXPECT_EQ(text.find("PRIVATE KEY-----\nMI"), std::string::npos) << "key stored in the clear";
    EXPECT_NE(text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                        "DEK-Info: AES-256-CBC,"),
              std::string::npos)
        << text;

    std::string file = dir.path() + "/stored.pem";
    std::ofstream(file) << text << "\n";
    auto right = test_support::RunProgram({"openssl", c.openssl_tool, "-in", file, "-passin",
                                           std::string("pass:") + kSecret, "-noout"});
    EXPECT_EQ(right.status, 0) << right.output;
    auto wrong = test_support::RunProgram(
        {"openssl", c.openssl_tool, "-in", file, "-passin", "pass:wrong", "-noout"});
    EXPECT_NE(wrong.status, 0) << wrong.output;

    auto with_key = manager_->List({*id}, kCertificatePrivate);
    ASSERT_EQ(with_key.size(), 1u);
    ASSERT_TRUE(with_key[0]);
    EXPECT_EQ(EVP_PKEY_eq(with_key[0]->private_key.get(), c.key), 1);
    EXPECT_TRUE(manager_->List({*id}, kCertificatePublic).empty());
    // Another secret cannot read the key: the item is unreadable to that manager.
    auto stranger = Manager("another-secret")->List({*id}, kCertificateAny);
    ASSERT_EQ(stranger.size(), 1u);
    EXPECT_EQ(stranger[0], nullptr);
  }
}

TEST_F(CertificateManagerTest, RefusedUploads) {
  auto expired = pki::NewCertificate(
      {.common_name = "old", .not_before_seconds = -7200, .not_after_seconds = -3600},
      leaf_key_.get());
  auto other_key = RsaKey(2);
  std::string cert = pki::CertificatePem(leaf_.get());
  std::string key = pki::Pkcs8Pem(leaf_key_.get());
  struct Case {
    const char* name;
    std::string upload;
    std::string error;
  };
  const Case cases[] = {
      {"key alone", key, "Failed to decode certificate. It should be PEM encoded."},
      {"not PEM", "hello", "Failed to decode certificate. It should be PEM encoded."},
      {"two keys", cert + key + key, "Found multiple private keys"},
      {"public key and certificate", cert + pki::PublicKeyPem(leaf_key_.get()),
       "Public keys can't be combined with certificates"},
      {"expired leaf", pki::CertificatePem(expired.get()), "certificate is expired"},
      {"expired further down", cert + pki::CertificatePem(expired.get()), "certificate is expired"},
      {"key of another certificate", cert + pki::Pkcs8Pem(other_key.get()),
       "tls: private key does not match public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = manager_->Add(c.upload, kOrg);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, c.error);
  }
  auto no_secret = Manager("")->Add(cert + key, kOrg);
  ASSERT_FALSE(no_secret);
  EXPECT_EQ(no_secret.error().message, "Failed to encode private key: no secret is configured");
  EXPECT_EQ(redis_.Command({"DBSIZE"}), "0");

  // Blocks of other types are skipped.
  std::string request =
      "-----BEGIN CERTIFICATE REQUEST-----\naGk=\n-----END CERTIFICATE REQUEST-----\n";
  auto added = manager_->Add(request + cert, kOrg);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(Stored(*added) + "\n", cert);
}

TEST_F(CertificateManagerTest, BarePublicKey) {
  std::string der = pki::PublicKeyDer(leaf_key_.get());
  auto id = manager_->Add(pki::PublicKeyPem(leaf_key_.get()), kOrg);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, kOrg + HexSHA256(der));
  auto listed = manager_->List({*id}, kCertificatePublic);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0]);
  EXPECT_EQ(listed[0]->fingerprint, "");
  EXPECT_EQ(ExtractCertificateMeta(*listed[0], *id).Subject.CommonName,
            "Public Key: " + HexSHA256(der));
  EXPECT_EQ(manager_->ListPublicKeys({*id, "abcd"}),
            (std::vector<std::string>{HexSHA256(der), ""}));
  for (IdSource source : {IdSource::kConfiguration, IdSource::kOutside}) {
    auto raw = manager_->ListRawPublicKey(*id, source);
    ASSERT_TRUE(raw);
    EXPECT_EQ(EVP_PKEY_eq(raw.get(), leaf_key_.get()), 1);
    EXPECT_EQ(manager_->ListRawPublicKey("abcd", source), nullptr);
  }
}

TEST_F(CertificateManagerTest, IdsListedFromTheIndexOnceBuilt) {
  auto a = manager_->Add(pki::CertificatePem(leaf_.get()), kOrg);
  auto b = manager_->Add(pki::CertificatePem(ca_.get()), kOrg);
  ASSERT_TRUE(a && b);
  // An organisation whose items were stored without an index gets one on first listing.
  redis_.Command({"DEL", std::string("cert-") + kOrg + "-index"});
  auto ids = manager_->ListAllIds(kOrg);
  ASSERT_TRUE(ids);
  std::sort(ids->begin(), ids->end());
  auto want = std::vector<std::string>{*a, *b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*ids, want);
  EXPECT_EQ(redis_.Command({"LLEN", std::string("cert-") + kOrg + "-index"}), "2");

  // After that the index answers, also for items added by other means.
  redis_.Command({"SET", std::string("cert-raw-") + kOrg + "ffff", "x"});
  EXPECT_EQ(manager_->ListAllIds(kOrg).value_or(std::vector<std::string>{}).size(), 2u);
  // The empty organisation lists every item.
  EXPECT_EQ(manager_->ListAllIds("").value_or(std::vector<std::string>{}).size(), 3u);

  ASSERT_TRUE(manager_->Delete(*a, kOrg));
  EXPECT_EQ(Index(kOrg), "raw-" + *b);
  EXPECT_EQ(redis_.Command({"EXISTS", "cert-raw-" + *a}), "0");
  auto gone = manager_->List({*a}, kCertificateAny);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], nullptr);
  EXPECT_EQ(manager_->GetRaw(*b).value_or(""), pki::CertificatePem(ca_.get()));
}

TEST_F(CertificateManagerTest, ParsedItemsAreCachedForFiveMinutes) {
  auto id = manager_->Add(pki::CertificatePem(leaf_.get()), kOrg);
  ASSERT_TRUE(id);
  ASSERT_TRUE(manager_->List({*id}, kCertificateAny)[0]);
  redis_.Command({"SET", "cert-raw-" + *id, "no longer a certificate"});
  now_ += std::chrono::seconds(299);
  EXPECT_TRUE(manager_->List({*id}, kCertificateAny)[0]);
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(manager_->List({*id}, kCertificateAny)[0], nullptr);

  redis_.Command({"SET", "cert-raw-" + *id, pki::CertificatePem(leaf_.get())});
  ASSERT_TRUE(manager_->List({*id}, kCertificateAny)[0]);
  redis_.Command({"SET", "cert-raw-" + *id, "no longer a certificate"});
  manager_->FlushCache();
  EXPECT_EQ(manager_->List({*id}, kCertificateAny)[0], nullptr);
}

TEST_F(CertificateManagerTest, ClientCertificateCheckAndPool) {
  auto client_key = pki::NewEcKey();
  auto client = pki::NewCertificate({.common_name = "client"}, client_key.get());
  auto stranger = pki::NewCertificate({.common_name = "stranger", .serial = 9}, client_key.get());
  auto allowed = manager_->Add(pki::CertificatePem(client.get()), kOrg);
  auto with_key =
      manager_->Add(pki::CertificatePem(leaf_.get()) + pki::Pkcs8Pem(leaf_key_.get()), kOrg);
  auto broken = manager_->Add(pki::CertificatePem(ca_.get()), kOrg);
  ASSERT_TRUE(allowed && with_key && broken);
  redis_.Command({"SET", "cert-raw-" + *broken, "garbage"});
  std::vector<std::string> ids = {*broken, *with_key, *allowed, "odd"};

  std::string client_der = pki::Der(client.get());
  std::string stranger_der = pki::Der(stranger.get());
  struct Case {
    const char* name;
    PeerTls peer;
    std::vector<std::string> ids;
    std::string error;  // empty: allowed
  };
  const Case cases[] = {
      {"plain connection",
       {.tls = false, .certificates_der = {client_der}},
       ids,
       "TLS not enabled"},
      {"no certificate", {.tls = true}, ids, "Client TLS certificate is required"},
      {"allowed", {.tls = true, .certificates_der = {client_der}}, ids, ""},
      {"not listed",
       {.tls = true, .certificates_der = {stranger_der}},
       ids,
       "Certificate with SHA256 " + HexSHA256(stranger_der) + " not allowed"},
      {"only an unreadable item",
       {.tls = true, .certificates_der = {pki::Der(ca_.get())}},
       {*broken},
       "Certificate with SHA256 " + HexSHA256(pki::Der(ca_.get())) + " not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = manager_->ValidateRequestCertificate(c.ids, c.peer);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }

  auto pool = manager_->CertPool(ids);
  ASSERT_EQ(pool.certificates.size(), 1u);
  EXPECT_EQ(X509_cmp(pool.certificates[0].get(), client.get()), 0);
}

// The node's manager: ids of its configuration and API definitions that are paths are read
// from disk for every use (server and client certificates, pins, client-certificate lists);
// ids from outside name store items only, whatever they hold.
TEST_F(CertificateManagerTest, ConfiguredPathsAreReadAndOutsideIdsNameStoreItemsOnly) {
  auto node = NewCertificateManager({.storage = store_, .secret = kSecret, .file_ids = true});
  test_support::TempDir dir;
  auto client_key = pki::NewEcKey();
  auto client = pki::NewCertificate({.common_name = "client"}, client_key.get());
  const std::string with_key = dir.path() + "/leaf.pem";
  const std::string public_only = dir.path() + "/client.pem";
  const std::string bare_key = dir.path() + "/key.pub";
  std::ofstream(with_key) << pki::CertificatePem(leaf_.get()) << pki::Pkcs8Pem(leaf_key_.get());
  std::ofstream(public_only) << pki::CertificatePem(client.get());
  std::ofstream(bare_key) << pki::PublicKeyPem(leaf_key_.get());
  auto stored = node->Add(pki::CertificatePem(ca_.get()), "org1");  // "org1" + hex: no store id
  ASSERT_TRUE(stored) << stored.error().message;

  auto privates = node->List({with_key, public_only}, kCertificatePrivate);
  ASSERT_EQ(privates.size(), 1u);
  ASSERT_TRUE(privates[0] && privates[0]->HasPrivateKey());
  EXPECT_EQ(EVP_PKEY_eq(privates[0]->private_key.get(), leaf_key_.get()), 1);
  EXPECT_EQ(node->ListPublicKeys({bare_key, dir.path() + "/missing.pub"}),
            (std::vector<std::string>{HexSHA256(pki::PublicKeyDer(leaf_key_.get())), ""}));
  auto raw = node->ListRawPublicKey(bare_key, IdSource::kConfiguration);
  ASSERT_TRUE(raw);
  EXPECT_EQ(EVP_PKEY_eq(raw.get(), leaf_key_.get()), 1);
  EXPECT_TRUE(node->ValidateRequestCertificate(
      {public_only}, {.tls = true, .certificates_der = {pki::Der(client.get())}}));
  EXPECT_EQ(node->CertPool({with_key, public_only}).certificates.size(), 1u);

  // From outside, a path is never read, not even when the configuration's read is cached.
  auto outside = node->List({with_key, public_only, *stored}, kCertificateAny, IdSource::kOutside);
  ASSERT_EQ(outside.size(), 3u);
  EXPECT_EQ(outside[0], nullptr);
  EXPECT_EQ(outside[1], nullptr);
  ASSERT_TRUE(outside[2]);
  EXPECT_EQ(X509_cmp(outside[2]->leaf.get(), ca_.get()), 0);
  EXPECT_EQ(node->ListRawPublicKey(bare_key, IdSource::kOutside), nullptr);
}

TEST(CertificateIds, HexIdsNameStoreItemsOtherIdsFilesOnlyInFileMode) {
  struct Case {
    std::string id;
    bool store_id;
  };
  const Case cases[] = {{"", true},         {"ab", true},
                        {"AB09", true},     {"abc", false},
                        {"zz", false},      {"/etc/cert.pem", false},
                        {"5e9d-01", false}, {std::string(70, 'a'), true}};
  for (const auto& c : cases) EXPECT_EQ(IsStoreId(c.id), c.store_id) << c.id;

  test_support::TempDir dir;
  auto key = pki::NewEcKey();
  auto cert = pki::NewCertificate({.common_name = "broker"}, key.get());
  std::string path = dir.path() + "/broker.pem";
  std::ofstream(path) << pki::CertificatePem(cert.get()) << pki::Pkcs8Pem(key.get());

  // The identity broker's manager: no store, no secret, its own certificate by path.
  auto broker = NewCertificateManager({.file_ids = true});
  auto listed = broker->List({path, "abcd", dir.path() + "/missing.pem"}, kCertificateAny);
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_TRUE(listed[0]);
  EXPECT_TRUE(listed[0]->HasPrivateKey());
  EXPECT_EQ(listed[1], nullptr);
  EXPECT_EQ(listed[2], nullptr);
  EXPECT_FALSE(broker->ListAllIds("org"));
  EXPECT_FALSE(broker->GetRaw("abcd"));
  EXPECT_FALSE(broker->Add(pki::CertificatePem(cert.get()), "org"));
  EXPECT_FALSE(broker->Delete("abcd", "org"));

  // Any other manager never reads a file.
  auto store_mode = NewCertificateManager({.secret = "s"});
  auto refused = store_mode->List({path}, kCertificateAny);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::certs
