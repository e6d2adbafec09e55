#include "gatewaylib/rpc/backup.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::rpc {
namespace {

constexpr std::string_view kJson = R"([{"api_id": "a1"}])";

// A copy in the older form, made as the nodes that wrote it did: 16 bytes of IV, AES-256-CFB
// under the secret padded with "=" to 32 bytes, URL-safe base64.
std::string LegacyCopy(std::string secret, std::string_view text) {
  secret.resize(32, '=');
  std::string iv = "0123456789abcdef";
  std::string out(text.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr,
                     reinterpret_cast<const unsigned char*>(secret.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  EVP_CIPHER_CTX_free(ctx);
  std::string encoded = base64::StdEncode(iv + out);
  for (auto& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return encoded;
}

class RpcBackupsTest : public ::testing::Test {
 protected:
  RpcBackups Backups(std::vector<std::string> tags, std::string secret = "ten-bytes!") {
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    return RpcBackups(std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options),
                                                              std::string(kBackupKeyPrefix)),
                      std::move(secret), std::move(tags));
  }
  test_support::RedisServer redis_;
};

TEST_F(RpcBackupsTest, SavedCopiesAreSealedFreshEachTimeAndLoadBack) {
  auto backups = Backups({"edge", "eu"});
  const std::string key = "rpc:node-definition-backup:edge-eu";
  ASSERT_TRUE(backups.Save(BackupKind::kDefinitions, kJson));
  std::string first = redis_.Command({"GET", key});
  ASSERT_TRUE(backups.Save(BackupKind::kDefinitions, kJson));
  std::string second = redis_.Command({"GET", key});
  EXPECT_NE(first, second);
  // Neither the text nor its plain base64 form is in the stored copy (a short piece of it, such
  // as "a1", may turn up in the random ciphertext's base64 by chance).
  EXPECT_EQ(first.find(kJson), std::string::npos);
  EXPECT_EQ(first.find(base64::StdEncode(kJson)), std::string::npos);
  EXPECT_EQ(redis_.Command({"TTL", key}), "-1");
  for (const auto& stored : {first, second}) {
    EXPECT_EQ(OpenBackup("ten-bytes!", stored).value_or(""), kJson);
    EXPECT_FALSE(OpenBackup("another secret", stored));
  }
  auto loaded = backups.Load(BackupKind::kDefinitions);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, kJson);

  // Without tags the key ends at the colon; policies have keys of their own.
  ASSERT_TRUE(Backups({}).Save(BackupKind::kPolicies, "[]"));
  EXPECT_EQ(redis_.Command({"EXISTS", "rpc:node-policy-backup:"}), "1");
  auto missing = Backups({"none"}).Load(BackupKind::kPolicies);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with(
      "[RPC] --> Failed to get node policy backup (node-policy-backup:none): "))
      << missing.error().message;
}

TEST_F(RpcBackupsTest, TextThatIsNotJsonReplacesNothing) {
  auto backups = Backups({"t"});
  ASSERT_TRUE(backups.Save(BackupKind::kDefinitions, kJson));
  std::string good = redis_.Command({"GET", "rpc:node-definition-backup:t"});
  test_support::LogCapture log;
  auto saved = backups.Save(BackupKind::kDefinitions, "<html>not json</html>");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kBackupWrongFormat);
  EXPECT_EQ(log.Count(std::string(kBackupWrongFormat)), 1);
  EXPECT_EQ(redis_.Command({"GET", "rpc:node-definition-backup:t"}), good);
}

// Old copies are read once and kept in the current form from then on; secrets are cut or
// padded to 32 bytes as the old form did.
TEST_F(RpcBackupsTest, OldCopiesAreReadOnceAndRewritten) {
  const std::string long_secret(40, 's');
  for (const std::string& secret : {std::string("ten-bytes!"), long_secret}) {
    auto backups = Backups({"t"}, secret);
    redis_.Command({"SET", "rpc:node-policy-backup:t", LegacyCopy(secret, kJson)});
    auto loaded = backups.Load(BackupKind::kPolicies);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, kJson);
    std::string now = redis_.Command({"GET", "rpc:node-policy-backup:t"});
    EXPECT_TRUE(now.starts_with("gcm1:")) << now;
    EXPECT_EQ(OpenBackup(secret, now).value_or(""), kJson);
  }
  test_support::LogCapture log;
  redis_.Command({"SET", "rpc:node-policy-backup:t", "c2hvcnQ="});
  auto short_copy = Backups({"t"}).Load(BackupKind::kPolicies);
  ASSERT_FALSE(short_copy);
  EXPECT_EQ(log.Count("ciphertext too short"), 1);
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
