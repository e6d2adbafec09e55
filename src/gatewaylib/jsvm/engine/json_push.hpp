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
//
// A text that shares its keys with another can also be decoded into that one's value: the
// members whose texts differ are decoded and put in place (FillPlainJson).
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "gatewaylib/jsvm/engine/duk.hpp"

namespace orv::gatewaylib::jsvm {

bool PushPlainJson(duk_context* ctx, std::string_view text);

// A member of a top-level object: its key's bytes and its value's text.
struct PlainMember {
  std::string_view key;
  std::string_view value;
};
inline constexpr std::size_t kMostShapeMembers = 64;

// The members of `text` in order when it is a plain object (as PushPlainJson takes it) of at
// most kMostShapeMembers members with no key given twice; empty otherwise. The views point into
// `text`.
std::vector<PlainMember> PlainMembers(std::string_view text);

// Pushes JSON.parse's value of `text` made from another text's value, when `text` is a plain
// object with that text's keys (`shape`, from PlainMembers) in the same order: `push` puts the
// other value on the stack (JSON.parse's value of it, nothing else having changed it), and
// the members whose value texts differ from the shape's are decoded and defined in place.
// Otherwise nothing is pushed (`push` not called): false. May throw into the interpreter like
// PushPlainJson.
using PushShaped = void (*)(duk_context* ctx, void* udata);
bool FillPlainJson(duk_context* ctx, std::string_view text, std::span<const PlainMember> shape,
                   PushShaped push, void* udata);

}  // namespace orv::gatewaylib::jsvm
