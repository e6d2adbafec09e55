/*
 * Resolves a key to its session from the cheapest source to the dearest: a length check, the local
 * cache under the key's hash, then the stores if the caller may block. Sessions are cached before
 * their policies are merged, so a policy change shows on the next hit. The key and its hash must
 * change together along the way, because the hash names the cache entry and is also set on the
 * session. A policy failure on either path turns a found session into kNotFound.
 */
#include "gatewaylib/session/key_session.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/lifetime.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::session {
namespace {

log::Entry LookupLog() { return log::Get().WithField("prefix", "auth-mgr"); }

// A failed merge still hands the session back beside kNotFound, so callers must test the outcome
// and not the pointer.
KeyLookup Lookup(std::shared_ptr<const user::SessionState> session, const Status& applied,
                 bool recreated) {
  if (!applied) {
    LookupLog().Error(applied.error().message);
    return {KeyLookup::kNotFound, std::move(session), recreated};
  }
  return {KeyLookup::kFound, std::move(session), recreated};
}

// Applies the session's policies; the outcome is kFound unless that fails.
KeyLookup WithPolicies(user::SessionState session, const apidef::APIDefinition& api,
                       bool recreated) {
  // The session moves into shared ownership first and is merged in place there, so what a failing
  // merge leaves is still returned.
  auto applied = std::make_shared<user::SessionState>(std::move(session));
  auto merged = ApplyPolicies(*applied, *Policies(), &api);
  return Lookup(std::move(applied), merged, recreated);
}

// Call it before the session is moved into WithPolicies, which would leave nothing to cache and
// would mix policy values into the entry.
void Cache(const std::string& cache_key, const user::SessionState& session, bool caching) {
  if (caching) SessionCache().Set(cache_key, session);
}

// A key given without the API's organisation prefix whose session a store read found under
// the prefixed form is cached under that form: its entry, with `key` and `hash` turned into
// that form's. Null when there is none (or the key is already in that form).
std::shared_ptr<const CachedSession> FindPrefixedForm(std::string& key, std::string& hash,
                                                      const apidef::APIDefinition& api) {
  if (storage::TokenOrg(key) == api.OrgID) return nullptr;
  std::string prefixed = GenerateToken(api.OrgID, key);
  if (prefixed == key) return nullptr;
  std::string prefixed_hash = storage::HashKey(prefixed);
  auto cached = SessionCache().Find(prefixed_hash);
  // Both strings change only on a hit. After a miss the caller goes on with the key as given and
  // the hash that belongs to it.
  if (cached) {
    key = std::move(prefixed);
    hash = std::move(prefixed_hash);
  }
  return cached;
}

}  // namespace

// Zero and negative settings both give 3. The caller refuses sizes up to and including this value,
// so "abc" fails and "abcd" is looked up.
std::size_t MinimumKeyLength() {
  int configured = config::Global()->MinTokenLength;
  return configured > 0 ? static_cast<std::size_t>(configured) : 3;
}

KeyLookup FindKeySession(std::string& key, const apidef::APIDefinition& api,
                         const KeyStores& stores, bool may_block,
                         ctx::RequestFacts* facts) {
  if (key.size() <= MinimumKeyLength()) return {};
  auto conf = config::Global();
  const bool caching = !conf->LocalSessionCache.DisableCacheSessionState;
  if (log::Shared().Enabled(log::Level::Debug)) LookupLog().Debug("Querying local cache");
  const std::string_view kept = facts ? facts->KeptKeyHash(key) : std::string_view();
  // Hashing is skipped when an earlier run kept the hash for this key. It is copied into a string
  // because later steps may replace it.
  std::string cache_key = kept.empty() ? storage::HashKey(key) : std::string(kept);
  if (caching) {
    auto cached = SessionCache().Find(cache_key);
    if (!cached) cached = FindPrefixedForm(key, cache_key, api);
    if (cached) {
      if (log::Shared().Enabled(log::Level::Debug)) {
        LookupLog().Debug("--> Key found in local cache");
      }
      auto applied = cached->Applied(cache_key, Policies(), api);
      return Lookup(std::move(applied.session), applied.applied, false);
    }
  }
  // Also reached with caching switched off, so a call that may not block then never finds a
  // session. The key is still as given here, so the kept hash matches it.
  if (!may_block) {
    if (facts) facts->KeepKeyHash(key, cache_key);
    return {KeyLookup::kWouldBlock};
  }
  // Without a key store the answer is kNotFound, even if an authorisation store was passed.
  if (stores.keys == nullptr) return {};

  LookupLog().Debug("Querying keystore");
  std::string found_under;
  if (auto stored = stores.keys->SessionDetail(api.OrgID, key, false, &found_under)) {
    // Found under the key's prefixed form: the key is that form, and counts with it.
    if (found_under != key) {
      key = std::move(found_under);
      cache_key = storage::HashKey(key);
    }
    // The order matters: the hash is set first so the cached copy carries it, then the copy is
    // cached, and only then is the session moved away for merging.
    stored->SetKeyHash(cache_key);
    Cache(cache_key, *stored, caching);
    KeyLookup found = WithPolicies(std::move(*stored), api, false);
    if (found.outcome == KeyLookup::kFound) LookupLog().Debug("Got key");
    return found;
  }

  LookupLog().Debug("Querying authstore");
  SessionManager& auth = stores.auth != nullptr ? *stores.auth : *stores.keys;
  // Works on a copy, so the caller's key stays untouched when neither form is authorised.
  std::string found_key = key;
  auto authorised = auth.KeyAuthorised(found_key);
  // For organisation "org1", "legacy-key" is tried again as "org1legacy-key", and the hash is
  // taken anew to match.
  if (!authorised && storage::TokenOrg(key) != api.OrgID) {
    found_key = GenerateToken(api.OrgID, key);
    cache_key = storage::HashKey(found_key);
    authorised = auth.KeyAuthorised(found_key);
  }
  if (!authorised) return {};

  key = found_key;
  authorised->SetKeyHash(cache_key);
  LookupLog().Info("Recreating session for key: " + config::ObfuscateKey(key));
  Cache(cache_key, *authorised, caching);
  KeyLookup found = WithPolicies(std::move(*authorised), api, true);
  if (found.outcome == KeyLookup::kFound) {
    // The lifetime is only logged here; the write-back itself is left to the caller, who is told
    // by the recreated flag.
    const std::int64_t lifetime = Lifetime(*found.session, api.SessionLifetime, *config::Global());
    LookupLog().Debug("Lifetime is: " + std::to_string(lifetime));
  } else {
    // Clears the flag so that a session whose policies failed does not ask to be written back.
    found.recreated = false;
  }
  return found;
}

}  // namespace orv::gatewaylib::session
