#pragma once
// The encrypted copies a worker node keeps, in its own Redis, of the last API definitions and
// policies the management service sent it, so that it can start from them while the service
// cannot be reached (emergency mode). Nodes with the same tags share one copy of each.
//
//   RpcBackups backups(redis_store_with_prefix_rpc, conf.Secret, conf.DBAppConfOptions.Tags);
//   backups.Save(BackupKind::kDefinitions, json_text);
//   auto text = backups.Load(BackupKind::kDefinitions);
//
// A copy is sealed with AES-256-GCM under a key derived from the node's secret with
// HKDF-SHA256, a fresh random nonce each time: "gcm1:" + URL-safe base64 of nonce, ciphertext
// and tag. Copies of the older form (AES-256-CFB under the secret padded with "=") are still
// read, once: Load writes them back in the current form.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/storage/handler.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::rpc {

enum class BackupKind { kDefinitions, kPolicies };

inline constexpr std::string_view kBackupKeyPrefix = "rpc:";
inline constexpr std::string_view kBackupWrongFormat =
    "--> RPC Backup save failure: wrong format, skipping.";

// "node-definition-backup:" or "node-policy-backup:", then the tags joined with "-".
std::string BackupKeyName(BackupKind kind, const std::vector<std::string>& tags);

// The sealed form of `text`, and `text` again from it. Open reads both forms; an old-form copy
// sets `legacy`. Errors: a sealed copy that does not open under this secret (altered, or made
// with another), an old-form copy shorter than its IV ("ciphertext too short").
std::string SealBackup(std::string_view secret, std::string_view text);
Result<std::string> OpenBackup(std::string_view secret, std::string_view stored,
                               bool* legacy = nullptr);

class RpcBackups {
 public:
  // `store` keeps its keys under "rpc:" (kBackupKeyPrefix), unhashed.
  RpcBackups(std::shared_ptr<storage::Handler> store, std::string secret,
             std::vector<std::string> tags);

  // Errors: kBackupWrongFormat when `json` is not JSON (nothing is written), "Failed to store
  // node backup: ..." when the write fails.
  Status Save(BackupKind kind, std::string_view json) const;
  // The text of the copy. Errors: "[RPC] --> Failed to get node backup (<key>): ..." (policies:
  // "node policy backup"), and OpenBackup's.
  Result<std::string> Load(BackupKind kind) const;

 private:
  std::shared_ptr<storage::Handler> store_;
  std::string secret_;
  std::vector<std::string> tags_;
};

}  // namespace orv::gatewaylib::rpc
