/*
 * Answers how long an organisation's data is kept, using one process-wide cache and one table of
 * running lookups. The first caller for an organisation reads the cache and then the store, while
 * others wait on its future. OrgSession fills the cache as a side effect when enforcement is on,
 * so later lookups need no store read.
 */
#include "gatewaylib/session/org_session.hpp"

#include <future>
#include <map>
#include <mutex>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::session {
namespace {

// Allocated once and never deleted, so it stays usable for threads still running at process exit.
certs::ExpiringCache<std::int64_t>& ExpiryCache() {
  static auto* cache = new certs::ExpiringCache<std::int64_t>(
      std::chrono::seconds(600), std::chrono::seconds(60), 100000,
      [] { return std::chrono::steady_clock::now(); });
  return *cache;
}

// The lookups in flight, by organisation: later callers wait for the first one's result.
struct InFlight {
  std::mutex mu;
  std::map<std::string, std::shared_future<std::optional<std::int64_t>>> running;
};
InFlight& Flights() {
  static auto* flights = new InFlight();
  return *flights;
}

// An empty result is not cached, so the next call asks for the organisation's session again.
std::optional<std::int64_t> ReadExpiry(SessionManager& org_keys, const std::string& org_id) {
  if (auto cached = ExpiryCache().Get(org_id)) return *cached;
  auto session = OrgSession(org_keys, org_id);
  if (session && config::Global()->EnforceOrgDataAge) return session->DataExpires;
  return std::nullopt;
}

}  // namespace

std::optional<user::SessionState> OrgSession(SessionManager& org_keys, const std::string& org_id) {
  auto session = org_keys.SessionDetail(org_id, org_id, false);
  if (!session) return std::nullopt;
  if (config::Global()->EnforceOrgDataAge) {
    log::Get().Debug("Setting data expiry: " + session->OrgID);
    SetOrgExpiry(session->OrgID, session->DataExpires);
  }
  session->SetKeyHash(storage::HashKey(org_id));
  return session;
}

void SetOrgExpiry(const std::string& org_id, std::int64_t seconds) {
  ExpiryCache().Set(org_id, seconds);
}

std::int64_t OrgSessionExpiry(SessionManager& org_keys, const std::string& org_id) {
  log::Get().Debug("Checking: " + org_id);
  auto& flights = Flights();
  std::shared_future<std::optional<std::int64_t>> result;
  std::promise<std::optional<std::int64_t>> mine;
  bool leader = false;
  {
    std::lock_guard lock(flights.mu);
    // The inserting caller fills in the future under the same lock, so nobody can copy an empty
    // one.
    auto [it, inserted] = flights.running.try_emplace(org_id);
    if (inserted) {
      it->second = mine.get_future().share();
      leader = true;
    }
    result = it->second;
  }
  if (leader) {
    // The store is read without the lock, so other organisations are not held up. The value is set
    // before the entry is erased, so a caller arriving in between gets a ready result.
    mine.set_value(ReadExpiry(org_keys, org_id));
    std::lock_guard lock(flights.mu);
    flights.running.erase(org_id);
  }
  // Tests whether a value is present, not its size: a stored lifetime of 0 is returned as 0.
  if (auto value = result.get()) return *value;
  log::Get().Debug("no cached entry found, returning 7 days");
  return kDefaultOrgDataLifetime;
}

}  // namespace orv::gatewaylib::session
