#pragma once
// The node's local session cache: key sessions as a store gave them, kept 10 s under their key
// hash and shared read-only by the requests that find them. Each entry also keeps the form the
// key's policies last gave it for one policy map and one organisation, so that a hit merges
// the policies again only when they (or the organisation asking) changed.
//
//   auto entry = SessionCache().Find(hash);              // no copy of the session
//   auto applied = entry->Applied(hash, Policies(), api);  // shared, read-only
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/certs/expiring_cache.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::session {

class CachedSession {
 public:
  explicit CachedSession(user::SessionState stored) : stored_(std::move(stored)) {}

  // The session as the store gave it.
  const user::SessionState& Stored() const { return stored_; }

  struct AppliedSession {
    std::shared_ptr<const user::SessionState> session;  // with its key hash and policies
    Status applied;  // the merge's error: `session` is then as the failed merge left it
  };
  // The stored session with `key_hash` set and its policies applied for `api` (ApplyPolicies).
  // A successful merge is kept for the same policy map (the same object) and organisation,
  // which is all of the API that ApplyPolicies reads; a failed one is made again each time.
  AppliedSession Applied(const std::string& key_hash,
                         const std::shared_ptr<const PolicyMap>& policies,
                         const apidef::APIDefinition& api) const;

 private:
  const user::SessionState stored_;
  mutable std::mutex mu_;  // guards the kept merge below
  mutable std::shared_ptr<const PolicyMap> policies_;
  mutable std::string org_id_;
  mutable std::shared_ptr<const user::SessionState> applied_;
};

class LocalSessionCache {
 public:
  LocalSessionCache();

  void Set(const std::string& hash, user::SessionState session);
  // The kept entry, shared; null when there is none or it lapsed.
  std::shared_ptr<const CachedSession> Find(const std::string& hash) const;
  // A copy of the stored session.
  std::optional<user::SessionState> Get(const std::string& hash) const;
  void Delete(const std::string& hash) { cache_.Delete(hash); }
  void Flush() { cache_.Flush(); }
  std::size_t Size() const { return cache_.Size(); }

 private:
  certs::ExpiringCache<std::shared_ptr<const CachedSession>> cache_;
};

}  // namespace orv::gatewaylib::session
