// The entry of the kinds module (identitybroker/providerkinds/kinds_module.hpp).
#include "identitybroker/providers/built_kinds.hpp"

extern "C" __attribute__((visibility("default"))) void orv_identity_providers_register() {
  orv::identitybroker::providers::RegisterBuiltKinds();
}
