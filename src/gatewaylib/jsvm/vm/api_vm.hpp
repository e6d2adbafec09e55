#pragma once
// The JavaScript VM of an API: made once per load of the API, when its first JavaScript step
// is built, and shared by all of them (middleware hooks, virtual endpoints). It holds the
// code of every virtual endpoint of every version (`PreloadVirtualMetaCode`) and the API's
// JavaScript middleware files.
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/jsvm/vm/jsvm.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::jsvm {

// The API's VM, prepared on first use for this load of the API (null without a spec or with
// "enable_jsvm" off).
std::shared_ptr<JSVM> ApiVM(const std::shared_ptr<const middleware::ApiContext>& api);

// Loads a virtual endpoint's code ("file" or "blob") into the VM.
void PreloadVirtualMetaCode(const apidef::VirtualMeta& entry, JSVM& vm);

}  // namespace orv::gatewaylib::jsvm
