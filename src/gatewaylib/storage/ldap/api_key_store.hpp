#pragma once
// The store an API's keys are authorised against, chosen by its auth provider: a directory
// when the provider names the storage engine "ldap", the node's own key store otherwise.
//
//   auto store = KeyStoreFor(definition.AuthProvider, redis_key_store);
//   if (!store) ...;   // the API cannot authorise keys: leave it unserved, log store.error()
//   session::SessionManager keys(*store);   // keys.KeyAuthorised(key)
#include <memory>
#include <string_view>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::storage::ldap {

inline constexpr std::string_view kLDAPStorageEngine = "ldap";

// For "ldap": a new LDAPStorageHandler configured from the provider's meta and connected (a
// failed connection is logged by the store, which then authorises no key); an error naming
// each missing or mistyped meta entry. Any other engine: `key_store`.
Result<std::shared_ptr<Handler>> KeyStoreFor(const apidef::AuthProviderMeta& provider,
                                             std::shared_ptr<Handler> key_store);

}  // namespace orv::gatewaylib::storage::ldap
