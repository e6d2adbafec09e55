#pragma once
// Finding the session of a key an authentication step was given: the local session cache
// (10 s), then the node's key store, then the API's own authorisation store, under the key and
// then under its legacy form (the API's organisation prefixed). The key's policies are applied
// to every session returned, also to one found in the cache, which holds sessions as stored.
//
//   std::string key = token;
//   auto found = FindKeySession(key, api, {keys, auth}, may_block);
//   if (found.outcome == KeyLookup::kWouldBlock) return Outcome::WouldBlock();
#include <memory>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/ctx/request_facts.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::session {

struct KeyStores {
  SessionManager* keys = nullptr;  // the node's key store (the global session manager)
  SessionManager* auth = nullptr;  // the API's authorisation store; null: the key store
};

struct KeyLookup {
  enum Result {
    kFound,
    kNotFound,    // too short, unknown, or its policies could not be applied
    kWouldBlock,  // not cached, and the stores may not be asked (`may_block` false)
  };
  Result outcome = kNotFound;
  // With its key hash and policies (also as a failed merge left it); shared read-only, with
  // the local cache among others: copy it to change it. Null when nothing was found.
  std::shared_ptr<const user::SessionState> session;
  // Found only by the authorisation store: the session should be written back to the key
  // store when the request completes.
  bool recreated = false;
};

// The minimum length a key must exceed: min_token_length, or 3 when that is 0.
std::size_t MinimumKeyLength();

// `key` may be replaced by the form the session was found under: a key given without the
// API's organisation prefix becomes its prefixed form when the session is stored under that,
// so that both forms count against the same limits (the session's key hash is that form's).
// With `may_block` false only the local cache is read. With `facts`, the key's hash taken for
// a lookup that would block is kept there for the run on a worker, which takes it from there.
KeyLookup FindKeySession(std::string& key, const apidef::APIDefinition& api,
                         const KeyStores& stores, bool may_block,
                         ctx::RequestFacts* facts = nullptr);

}  // namespace orv::gatewaylib::session
