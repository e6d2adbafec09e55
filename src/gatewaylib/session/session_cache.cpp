/*
 * Keeps stored sessions in the process for a short time, together with the result of merging their
 * policies. A lookup returns a shared entry, and Applied either reuses the merge kept in it or
 * makes a new one from the untouched stored session. The kept merge is tied to one policy map
 * object and one organisation, so installing a new map outdates it without any message to the
 * cache.
 */
#include "gatewaylib/session/session_cache.hpp"

#include "gatewaylib/session/apply_policies.hpp"

namespace orv::gatewaylib::session {

CachedSession::AppliedSession CachedSession::Applied(
    const std::string& key_hash, const std::shared_ptr<const PolicyMap>& policies,
    const apidef::APIDefinition& api) const {
  {
    // The lock covers only the comparison and the copy of the pointer. The merge below runs
    // without it, so two threads may both merge; each returns its own result and the later one is
    // kept.
    std::lock_guard lock(mu_);
    if (applied_ && policies_ == policies && org_id_ == api.OrgID) return {applied_, Ok()};
  }
  // Works on a copy, because the stored session must stay as the store gave it for the next merge.
  auto session = std::make_shared<user::SessionState>(stored_);
  session->SetKeyHash(key_hash);
  Status applied = ApplyPolicies(*session, *policies, &api);
  // A failed merge goes back to the caller with its error but is not kept, so a later call tries
  // again.
  if (applied) {
    std::lock_guard lock(mu_);
    // Holding the map keeps its address from naming another map later.
    policies_ = policies;
    org_id_ = api.OrgID;
    applied_ = session;
  }
  return {std::move(session), std::move(applied)};
}

// The steady clock makes entries lapse by time passed, whatever happens to the system time.
LocalSessionCache::LocalSessionCache()
    : cache_(std::chrono::seconds(10), std::chrono::seconds(5), 100000,
             [] { return std::chrono::steady_clock::now(); }) {}

// Puts a new entry in place, without any merge. Requests that already hold the old entry go on
// using it.
void LocalSessionCache::Set(const std::string& hash, user::SessionState session) {
  cache_.Set(hash, std::make_shared<const CachedSession>(std::move(session)));
}

std::shared_ptr<const CachedSession> LocalSessionCache::Find(const std::string& hash) const {
  auto found = cache_.Get(hash);
  return found ? std::move(*found) : nullptr;
}

std::optional<user::SessionState> LocalSessionCache::Get(const std::string& hash) const {
  auto found = Find(hash);
  if (!found) return std::nullopt;
  return found->Stored();
}

}  // namespace orv::gatewaylib::session
