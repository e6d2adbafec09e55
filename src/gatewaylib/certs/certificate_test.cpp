#include "gatewaylib/certs/certificate.hpp"

#include <gtest/gtest.h>

#include "lib/record/json.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::certs {
namespace {

namespace pki = test_support::pki;

TEST(Pem, BlocksAmongOtherTextWithHeadersAndMalformedOnesSkipped) {
  std::string text =
      "preamble\n"
      "-----BEGIN THING-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X,00\n\naGVsbG8=\n"
      "-----END THING-----\n"
      "-----BEGIN BROKEN-----\n!!!!\n-----END BROKEN-----\n"
      "-----BEGIN UNENDED-----\naGk=\n"
      "-----BEGIN OTHER-----\r\naGk=\r\n-----END OTHER-----\r\ntrailer";
  auto blocks = DecodePemBlocks(text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "THING");
  EXPECT_EQ(blocks[0].bytes, "hello");
  EXPECT_EQ(blocks[0].Header("Proc-Type"), "4,ENCRYPTED");
  EXPECT_EQ(blocks[0].Header("DEK-Info"), "X,00");
  EXPECT_EQ(blocks[1].type, "OTHER");
  EXPECT_EQ(blocks[1].bytes, "hi");

  // Encoding keeps the headers, and reads back the same.
  std::string again = EncodePem(blocks[0]);
  EXPECT_TRUE(again.starts_with(
      "-----BEGIN THING-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X,00\n\naGVsbG8=\n"));
  auto round = DecodePemBlocks(again);
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].headers, blocks[0].headers);
  EXPECT_EQ(round[0].bytes, "hello");
}

TEST(Pem, LegacyEncryptionReadsWhatOpenSslWritesAndBack) {
  auto key = pki::NewRsaKey();
  std::string written = pki::LegacyEncryptedKeyPem(key.get(), "s3cret");
  auto blocks = DecodePemBlocks(written);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_TRUE(IsLegacyEncrypted(blocks[0]));
  auto plain = DecryptLegacyPemBlock(blocks[0], "s3cret");
  ASSERT_TRUE(plain) << plain.error().message;
  auto parsed = ParsePrivateKey(*plain);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(EVP_PKEY_eq(parsed->get(), key.get()), 1);

  auto sealed = EncryptLegacyPemBlock("ENCRYPTED PRIVATE KEY", *plain, "other");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->Header("Proc-Type"), "4,ENCRYPTED");
  EXPECT_TRUE(sealed->Header("DEK-Info").starts_with("AES-256-CBC,"));
  EXPECT_EQ(sealed->Header("DEK-Info").size(), std::string("AES-256-CBC,").size() + 32);
  EXPECT_EQ(DecryptLegacyPemBlock(*sealed, "other").value_or(""), *plain);
}

TEST(ParsePEMCertificate, ChainKeyAndPublicKeyForms) {
  auto ca_key = pki::NewRsaKey();
  auto ca = pki::NewCertificate({.common_name = "Issuer", .ca = true}, ca_key.get());
  auto key = pki::NewEcKey();
  auto leaf = pki::NewCertificate(
      {.common_name = "leaf", .issuer = ca.get(), .issuer_key = ca_key.get(), .serial = 2},
      key.get());

  auto chain =
      ParsePEMCertificate(pki::CertificatePem(leaf.get()) + pki::CertificatePem(ca.get()), "");
  ASSERT_TRUE(chain) << chain.error().message;
  EXPECT_EQ(chain->chain.size(), 2u);
  EXPECT_EQ(chain->fingerprint, HexSHA256(pki::Der(leaf.get())));  // the leaf's, not the issuer's
  EXPECT_FALSE(chain->HasPrivateKey());
  ASSERT_TRUE(chain->leaf);
  EXPECT_EQ(X509_cmp(chain->leaf.get(), leaf.get()), 0);

  auto public_key = ParsePEMCertificate(pki::PublicKeyPem(key.get()), "");
  ASSERT_TRUE(public_key) << public_key.error().message;
  EXPECT_EQ(public_key->fingerprint, "");
  EXPECT_EQ(public_key->leaf, nullptr);
  EXPECT_EQ(public_key->public_key_name, "Public Key: " + HexSHA256(pki::PublicKeyDer(key.get())));

  auto none = ParsePEMCertificate("-----BEGIN X-----\naGk=\n-----END X-----\n", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Can't find CERTIFICATE block");
}

TEST(ParsePrivateKey, Pkcs1Pkcs8AndSec1AndTheRefusals) {
  auto rsa = pki::NewRsaKey();
  auto ec = pki::NewEcKey();
  auto ed = pki::NewEd25519Key();
  struct Case {
    const char* name;
    std::string pem;
    EVP_PKEY* want;     // null: refused
    const char* error;  // when refused
  };
  const Case cases[] = {
      {"PKCS#1 RSA", pki::TraditionalKeyPem(rsa.get()), rsa.get(), ""},
      {"PKCS#8 RSA", pki::Pkcs8Pem(rsa.get()), rsa.get(), ""},
      {"SEC1 EC", pki::TraditionalKeyPem(ec.get()), ec.get(), ""},
      {"PKCS#8 EC", pki::Pkcs8Pem(ec.get()), ec.get(), ""},
      {"PKCS#8 Ed25519", pki::Pkcs8Pem(ed.get()), nullptr,
       "tls: found unknown private key type in PKCS#8 wrapping"},
      {"not a key", "-----BEGIN PRIVATE KEY-----\naGVsbG8=\n-----END PRIVATE KEY-----\n", nullptr,
       "tls: failed to parse private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blocks = DecodePemBlocks(c.pem);
    ASSERT_EQ(blocks.size(), 1u);
    auto parsed = ParsePrivateKey(blocks[0].bytes);
    if (c.want) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(EVP_PKEY_eq(parsed->get(), c.want), 1);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

TEST(ExtractCertificateMeta, NamesValidityAndDnsNamesOfTheLeaf) {
  auto key = pki::NewRsaKey();
  auto cert = pki::NewCertificate({.common_name = "api.example.com",
                                   .organization = "Example",
                                   .dns_names = {"api.example.com", "*.example.org"}},
                                  key.get());
  std::string pem = pki::CertificatePem(cert.get()) + pki::Pkcs8Pem(key.get());
  auto parsed = ParsePEMCertificate(pem, "");
  ASSERT_TRUE(parsed) << parsed.error().message;
  CertificateMeta meta = ExtractCertificateMeta(*parsed, "org1abc");
  EXPECT_EQ(meta.ID, "org1abc");
  EXPECT_EQ(meta.Fingerprint, HexSHA256(pki::Der(cert.get())));
  EXPECT_TRUE(meta.HasPrivateKey);
  EXPECT_EQ(meta.Subject.CommonName, "api.example.com");
  EXPECT_EQ(meta.Subject.Organization, std::vector<std::string>{"Example"});
  ASSERT_EQ(meta.Subject.Names.size(), 2u);
  EXPECT_EQ(meta.Subject.Names[1].Type, (std::vector<int>{2, 5, 4, 3}));
  EXPECT_EQ(meta.Issuer.CommonName, "api.example.com");
  EXPECT_EQ(meta.DNSNames, (std::vector<std::string>{"api.example.com", "*.example.org"}));
  auto now = record::Time::Now().UnixSeconds();
  EXPECT_NEAR(static_cast<double>(meta.NotBefore.UnixSeconds()), now - 3600, 60);
  EXPECT_NEAR(static_cast<double>(meta.NotAfter.UnixSeconds()), now + 86400, 60);

  auto json = record::ParseJson(record::ToJson(meta));
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["subject"]["Country"].is_null());
  EXPECT_TRUE((*json)["subject"]["ExtraNames"].is_null());
  EXPECT_EQ((*json)["subject"]["Names"][1]["Value"], "api.example.com");
  EXPECT_EQ((*json)["has_private"], true);

  auto public_key = ParsePEMCertificate(pki::PublicKeyPem(key.get()), "");
  ASSERT_TRUE(public_key);
  CertificateMeta bare = ExtractCertificateMeta(*public_key, "id");
  EXPECT_EQ(bare.Subject.CommonName, public_key->public_key_name);
  EXPECT_TRUE(bare.Subject.Names.empty());
  EXPECT_TRUE(bare.NotAfter.IsZero());
  auto bare_json = record::ParseJson(record::ToJson(bare));
  ASSERT_TRUE(bare_json);
  EXPECT_FALSE(bare_json->contains("dns_names"));
  EXPECT_EQ((*bare_json)["not_after"], "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace orv::gatewaylib::certs
