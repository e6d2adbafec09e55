#pragma once
// The Vault key-value secret engine, version 1 or 2, read over Vault's HTTP API
// ("GET /v1/<path>" with the token in "X-Vault-Token").
//
//   auto store = NewVault(conf.KV.Vault);   // fails without a token
//   if (store) auto value = (*store)->Get("secret/app/db.pass");
//
// Settings left empty keep the client's defaults: the address from VAULT_ADDR, else
// "https://127.0.0.1:8200"; an agent address, when given, is where requests go; 2 retries of a
// failed or 5xx read; 60 s per read.
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/storage/kv/store.hpp"

namespace orv::gatewaylib::storage::kv {

inline constexpr std::string_view kVaultNeedsToken =
    "you must provide a root token in other to use vault";
inline constexpr std::string_view kVaultKeyForm = "key should be in form of config.value";

Result<std::unique_ptr<Store>> NewVault(const config::VaultConfig& settings);

// Where a key points: the secret's path and its field. Version 2 puts "/data" after the first
// path segment ("mount/app/db.pass" reads "mount/data/app/db", field "pass"). The key must hold
// exactly one "." after that (kVaultKeyForm otherwise).
struct VaultLocation {
  std::string path;
  std::string field;
};
Result<VaultLocation> LocateVaultKey(std::string_view key, bool kv_v2);

}  // namespace orv::gatewaylib::storage::kv
