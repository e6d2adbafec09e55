#include "lib/sigverify/sigverify.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/redis_server.hpp"

namespace orv::sigverify {
namespace {

using test_support::RunProgram;

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProgram(argv);
  ASSERT_EQ(run.status, 0) << run.output;
}

// One RSA key pair made by openssl: the private key as PKCS#1, the public key as PKIX.
class KeyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    Openssl({"genrsa", "-traditional", "-out", Path("private.pem"), "2048"});
    Openssl({"rsa", "-in", Path("private.pem"), "-pubout", "-out", Path("public.pem")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(std::string_view name) { return dir_->path() + "/" + std::string(name); }
  static test_support::TempDir* dir_;
};
test_support::TempDir* KeyFiles::dir_ = nullptr;

TEST_F(KeyFiles, OpensslVerifiesOurSignature) {
  auto signer = LoadPrivateKeyFromFile(Path("private.pem"));
  ASSERT_TRUE(signer) << signer.error().message;
  const std::string payload = R"({"Hostname":"gw-1","Port":3000})";
  auto signature = (*signer)->Sign(payload);
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(signature->size(), 256u);
  WriteFile(Path("payload"), payload);
  WriteFile(Path("payload.sig"), *signature);
  auto good = RunProgram({"openssl", "dgst", "-sha256", "-verify", Path("public.pem"), "-signature",
                          Path("payload.sig"), Path("payload")});
  EXPECT_EQ(good.status, 0) << good.output;
  WriteFile(Path("other"), payload + " ");
  auto bad = RunProgram({"openssl", "dgst", "-sha256", "-verify", Path("public.pem"), "-signature",
                         Path("payload.sig"), Path("other")});
  EXPECT_NE(bad.status, 0) << bad.output;
}

TEST_F(KeyFiles, WeVerifyOpensslSignature) {
  const std::string message = "plug-in bundle manifest";
  WriteFile(Path("message"), message);
  Openssl({"dgst", "-sha256", "-sign", Path("private.pem"), "-out", Path("message.sig"),
           Path("message")});
  auto verifier = LoadPublicKeyFromFile(Path("public.pem"));
  ASSERT_TRUE(verifier) << verifier.error().message;
  std::string signature = ReadFile(Path("message.sig"));
  EXPECT_TRUE((*verifier)->Verify(message, signature));
  EXPECT_FALSE((*verifier)->Verify(message + "!", signature));
  signature[10] ^= 1;
  EXPECT_FALSE((*verifier)->Verify(message, signature));
  EXPECT_FALSE((*verifier)->Verify(message, ""));
}

TEST_F(KeyFiles, LoadersRefuseOtherFiles) {
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
           Path("pkcs8.pem")});
  Openssl({"genrsa", "-traditional", "-aes128", "-passout", "pass:secret", "-out",
           Path("encrypted.pem"), "1024"});
  Openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Path("ec.pem")});
  Openssl({"ec", "-in", Path("ec.pem"), "-pubout", "-out", Path("ec_public.pem")});
  Openssl(
      {"rsa", "-in", Path("private.pem"), "-RSAPublicKey_out", "-out", Path("pkcs1_public.pem")});
  WriteFile(Path("no_block.pem"), "not a key at all\n");
  WriteFile(Path("broken.pem"),
            "-----BEGIN RSA PRIVATE KEY-----\nAAECAwQF\n-----END RSA PRIVATE KEY-----\n");
  // Text before the block is skipped, as in files with a comment on top.
  WriteFile(Path("commented.pem"), "# signing key\n" + ReadFile(Path("private.pem")));

  struct Case {
    std::string file;
    bool private_key;
    std::string error;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"pkcs8.pem", true, R"(ssh: unsupported key type "PRIVATE KEY")"},
      {"no_block.pem", true, "ssh: no key found"},
      {"no_block.pem", false, "ssh: no key found"},
      {"missing.pem", true, "open " + Path("missing.pem") + ": No such file or directory"},
      {"encrypted.pem", true, "x509: failed to parse private key"},
      {"broken.pem", true, "x509: failed to parse private key"},
      {"public.pem", true, R"(ssh: unsupported key type "PUBLIC KEY")"},
      {"private.pem", false, R"(ssh: unsupported key type "RSA PRIVATE KEY")"},
      {"pkcs1_public.pem", false, R"(ssh: unsupported key type "RSA PUBLIC KEY")"},
      {"ec_public.pem", false, "ssh: unsupported key type EC"},
      {"commented.pem", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Status loaded = Ok();
    if (c.private_key) {
      if (auto key = LoadPrivateKeyFromFile(Path(c.file)); !key)
        loaded = std::unexpected(key.error());
    } else {
      if (auto key = LoadPublicKeyFromFile(Path(c.file)); !key)
        loaded = std::unexpected(key.error());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << loaded.error().message;
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace orv::sigverify
