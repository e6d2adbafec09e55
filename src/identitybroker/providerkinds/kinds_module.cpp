/*
 * Opens the shared object with the built provider kinds and runs its registering function, keeping
 * the outcome for the process.
 */
#include "identitybroker/providerkinds/kinds_module.hpp"

#include "platform/dynload/library.hpp"

namespace orv::identitybroker::providers {
namespace {

Status OpenKindsModule() {
  auto module = platform::dynload::Library::OpenBesideProgram(kKindsModuleFile,
                                                              ORV_PROVIDERS_MODULE);
  if (!module) {
    return Fail("the identity providers module is missing or unusable: " +
                    module.error().message,
                ErrorKind::kUnavailable);
  }
  void (*entry)() = nullptr;
  module->Find(kKindsModuleEntry, entry);
  // Must come before the call: entry starts out null and may be called only once the lookup is
  // known to have succeeded.
  if (auto found = module->Complete(); !found) return found;
  entry();
  return Ok();
}

}  // namespace

const Status& LoadKindsModule() {
  // A local static is initialised once even when threads race to it. A failure is kept as well, so
  // a module put in place later is noticed only after a restart.
  static const Status loaded = OpenKindsModule();
  return loaded;
}

}  // namespace orv::identitybroker::providers
