/*
 * Hands out copies of one log entry, built on first use with the client's prefix and guarded by a
 * mutex, and rebinds it a single time to the broker's logger.
 */
#include "identitybroker/orv-api/api_log.hpp"

#include <mutex>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/orv-api/orv_api.hpp"

namespace orv::identitybroker::orvapi {
namespace {

constexpr std::string_view kPrefix = "ORV_API";
std::mutex log_mutex;
std::once_flag reloaded;

orv::log::Entry& Slot() {
  static orv::log::Entry entry = log::Prefixed(log::Current(), kPrefix);
  return entry;
}

}  // namespace

orv::log::Entry ApiLog() {
  std::lock_guard lock(log_mutex);
  return Slot();
}

void ReloadLogger() {
  // Later calls return without rebinding.
  std::call_once(reloaded, [] {
    std::lock_guard lock(log_mutex);
    Slot() = log::Prefixed(log::Get(), kPrefix);
  });
}

}  // namespace orv::identitybroker::orvapi
