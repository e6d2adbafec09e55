#pragma once
// The script API: the native functions every VM's global scope offers (log, rawlog, the base64
// functions, OrvMakeHttpRequest, OrvGetKeyData, OrvSetKeyData, OrvBatchRequest), and the
// scripts every VM runs first (the core library `OrvJS` and `OrvJsResponse`). Failures never
// raise errors into a script: the function logs and returns undefined.
#include <string_view>

#include "gatewaylib/jsvm/engine/script_heap.hpp"

namespace orv::gatewaylib::jsvm {

// Defines the native functions in the heap's global scope (they use the heap's host).
void RegisterNativeFunctions(ScriptHeap& heap);

// The core library, run first in every VM.
std::string_view CoreLibrarySource();
// Defines `OrvJsResponse`, run after the native functions.
std::string_view ResponseHelperSource();

}  // namespace orv::gatewaylib::jsvm
