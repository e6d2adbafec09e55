#pragma once
// JSON text onto an interpreter's stack without the interpreter's own decoder, for the plain
// texts the gateway hands to scripts (objects, arrays, strings without escapes, integers,
// true, false, null). The value is the one JSON.parse gives for the same text: objects and
// arrays with their members defined in order as own, writable, enumerable, configurable
// properties (no setter of a prototype runs), strings with their bytes as they stand.
//
// Anything else (an escape in a string, a fraction or exponent, a long number, deep nesting,
// any syntax error) pushes nothing and answers false: JSON.parse is then the way, and gives
// its own value or error. May throw into the interpreter (out of memory) like any push: call
// it inside a protected call; it keeps nothing that needs destroying.
#include <string_view>

#include "gatewaylib/jsvm/duk.hpp"

namespace orv::gatewaylib::jsvm {

bool PushPlainJson(duk_context* ctx, std::string_view text);

}  // namespace orv::gatewaylib::jsvm
