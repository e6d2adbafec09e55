#pragma once
// Settings that name a secret instead of holding it:
//   "secrets://<name>"  the configuration's own `secrets` map
//   "env://<name>"      the environment variable ORV_SECRET_<NAME>
//   "consul://<key>"    the Consul key-value store of the configuration's `kv` section
//   "vault://<key>"     the Vault store of the same section
// Any other text is a value of its own and comes back as it is.
//
//   auto target = KvStore(definition.Proxy.TargetURL);
//   if (target) definition.Proxy.TargetURL = *target;   // on an error keep the setting
//
// The two stores are made once per process, on first use, from the configuration in force
// then; a failed set-up is tried again by the next reference.
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/storage/kv/store.hpp"

namespace orv::gatewaylib::storage::kv {

Result<std::string> KvStore(std::string_view value);

// Make the process's store unless it exists already; the set-up's error otherwise.
Status SetUpConsul();
Status SetUpVault();

// The store made by SetUpConsul / SetUpVault; null before.
std::shared_ptr<const Store> ConsulStore();
std::shared_ptr<const Store> VaultStore();

// Drops both stores, so that the next reference sets them up again from the configuration
// then in force. Nothing in a running gateway calls it: tests use it to start each case as a
// fresh process would.
void ForgetStores();

}  // namespace orv::gatewaylib::storage::kv
