/*
 * Shares one process-wide KeyDataAccess; setting swaps the whole object, and readers keep the one
 * they loaded alive.
 */
#include <atomic>

#include "gatewaylib/jsvm/scriptapi/script_host.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

std::atomic<std::shared_ptr<const KeyDataAccess>>& Installed() {
  // Starts with a default object, so loads before any set aren't null.
  static std::atomic<std::shared_ptr<const KeyDataAccess>> installed{
      std::make_shared<const KeyDataAccess>()};
  return installed;
}

}  // namespace

void SetKeyDataAccess(KeyDataAccess access) {
  Installed().store(std::make_shared<const KeyDataAccess>(std::move(access)));
}

std::shared_ptr<const KeyDataAccess> CurrentKeyDataAccess() { return Installed().load(); }

}  // namespace orv::gatewaylib::jsvm
