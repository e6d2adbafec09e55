/*
 * Chooses the store for an API's keys: any engine name but the exact "ldap" passes the given store
 * through, while "ldap" builds a new handler that must load its settings before it connects.
 */
#include "gatewaylib/storage/ldap/api_key_store.hpp"

#include <utility>

#include "gatewaylib/storage/ldap/ldap_storage_handler.hpp"

namespace orv::gatewaylib::storage::ldap {

Result<std::shared_ptr<Handler>> KeyStoreFor(const apidef::AuthProviderMeta& provider,
                                             std::shared_ptr<Handler> key_store) {
  if (provider.StorageEngine != kLDAPStorageEngine) return key_store;
  auto directory = std::make_shared<LDAPStorageHandler>();
  if (auto loaded = directory->LoadConfFromMeta(provider.Meta); !loaded) {
    return std::unexpected(loaded.error());
  }
  directory->Connect();
  return directory;
}

}  // namespace orv::gatewaylib::storage::ldap
