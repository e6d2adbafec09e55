/*
 * Holds the process-wide function that records spent assertions, behind a mutex and empty until
 * one is set.
 */
#include "identitybroker/providerkinds/saml_spent_store.hpp"

#include <mutex>

namespace orv::identitybroker::providers {
namespace {

struct SpentStoreHolder {
  std::mutex mutex;
  SpentAssertionStore store;
};

SpentStoreHolder& Holder() {
  static SpentStoreHolder holder;
  return holder;
}

}  // namespace

void SetSAMLSpentAssertionStore(SpentAssertionStore store) {
  auto& holder = Holder();
  std::lock_guard lock(holder.mutex);
  holder.store = std::move(store);
}

// Returns a copy, so the caller runs it without holding the mutex. The copy may be empty and must
// be tested before it is called.
SpentAssertionStore SAMLSpentAssertionStore() {
  auto& holder = Holder();
  std::lock_guard lock(holder.mutex);
  return holder.store;
}

}  // namespace orv::identitybroker::providers
