/*
 * Keeps the installed look-ups behind a reader-writer lock; readers take a copy and call it
 * without holding the lock.
 */
#include "dashboard/analytics/api/lookups.hpp"

#include <mutex>
#include <shared_mutex>

namespace orv::dashboard::analytics::api {
namespace {

std::shared_mutex mu;
Lookups installed;

}  // namespace

void SetLookups(Lookups lookups) {
  std::unique_lock lock(mu);
  installed = std::move(lookups);
}

Lookups CurrentLookups() {
  std::shared_lock lock(mu);
  return installed;
}

}  // namespace orv::dashboard::analytics::api
