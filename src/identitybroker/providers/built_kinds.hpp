#pragma once
// Registers the four kinds built here with RegisterProviderKind. The kinds module runs it when
// the program first opens it; programs that link this library directly (its tests) call it.
namespace orv::identitybroker::providers {

void RegisterBuiltKinds();

}  // namespace orv::identitybroker::providers
