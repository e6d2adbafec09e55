#pragma once
// Bounds on what the engine reads from outside: a document longer or deeper than these is
// refused before it is planned, so that parsing and execution stay bounded in time and stack.
#include <cstddef>

namespace orv::platform::graphql {

// Bytes of one executable document (the "query" member of a request).
inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
// Nesting of selection sets, list and object values and type references in one document.
// The standard introspection query needs about 12.
inline constexpr int kMaxNestingDepth = 32;
// Bytes of a schema text; the schema is our own file, the bound only keeps the parser safe.
inline constexpr std::size_t kMaxSchemaBytes = 4 * 1024 * 1024;

}  // namespace orv::platform::graphql
