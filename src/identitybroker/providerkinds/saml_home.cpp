/*
 * Holds one process-wide directory string behind a mutex; the getter returns a copy made under the
 * lock, so a concurrent set cannot change text a reader already has.
 */
#include "identitybroker/providerkinds/saml_home.hpp"

#include <mutex>

namespace orv::identitybroker::providers {
namespace {

struct HomeDir {
  std::mutex mutex;
  std::string dir;
};

HomeDir& Home() {
  static HomeDir home;
  return home;
}

}  // namespace

void SetSAMLHomeDir(std::string dir) {
  auto& home = Home();
  std::lock_guard lock(home.mutex);
  home.dir = std::move(dir);
}

std::string SAMLHomeDir() {
  auto& home = Home();
  std::lock_guard lock(home.mutex);
  return home.dir;
}

}  // namespace orv::identitybroker::providers
