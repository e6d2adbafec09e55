#pragma once
// The module of the built provider kinds (identitybroker/providers, built as a shared object
// beside the program). It takes the rest of this system's code from the program that opens it
// and exports one function, kKindsModuleEntry, of type `void ()`, that registers its kinds with
// RegisterProviderKind.
#include "lib/errors/error.hpp"

namespace orv::identitybroker::providers {

inline constexpr const char* kKindsModuleEntry = "orv_identity_providers_register";
// The module's file name, looked for beside the program first.
inline constexpr const char* kKindsModuleFile = "orv_identity_providers.so";

// Opens the module and runs its entry, once per process; the outcome (kept for every later
// call) says why it could not be opened.
const Status& LoadKindsModule();

}  // namespace orv::identitybroker::providers
