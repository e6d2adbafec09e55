/*
 * Runs the shared session lookup on a presented key, then turns a hit on a token-derived session
 * into a miss.
 */
#include "gatewaylib/middleware/auth/raw_key_session.hpp"

#include "gatewaylib/middleware/node_stores.hpp"

namespace orv::gatewaylib::middleware::auth {

session::KeyLookup FindRawKeySession(const Exchange& x, std::string& key) {
  const auto* definition = x.api.definition();
  if (definition == nullptr) return {};
  session::KeyStores stores;
  if (x.api.stores) stores.keys = x.api.stores->keys.get();
  auto found = session::FindKeySession(key, *definition, stores, x.may_block);
  if (found.outcome == session::KeyLookup::kFound && found.session.TokenDerived) {
    // Both fields change, so a caller testing either sees a miss; the session itself stays in the
    // result.
    found.outcome = session::KeyLookup::kNotFound;
    found.recreated = false;
  }
  return found;
}

}  // namespace orv::gatewaylib::middleware::auth
