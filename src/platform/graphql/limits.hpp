#pragma once
// Bounds on what the engine reads from outside: a document longer or deeper than these is
// refused before it is planned, so that parsing and execution stay bounded in time and stack.
// Once planned, an operation runs within ExecutionLimits: one that would go past any of them
// stops there and is answered with one error and no data.
#include <chrono>
#include <cstddef>

namespace orv::platform::graphql {

// Bytes of one executable document (the "query" member of a request).
inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
// Bytes of one GraphQL-over-HTTP request body (the document, its variables and the rest),
// refused beyond with 413 as the listener refuses longer bodies; and the JSON values it may
// hold, refused beyond (400) before it is parsed: a parsed value costs tens of bytes however
// short its text, so the bytes alone leave a body's tree some 35 times its size.
inline constexpr std::size_t kMaxRequestBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestValues = 100'000;
// Nesting of selection sets, list and object values and type references in one document.
// The standard introspection query needs about 12.
inline constexpr int kMaxNestingDepth = 32;
// Bytes of a schema text; the schema is our own file, the bound only keeps the parser safe.
inline constexpr std::size_t kMaxSchemaBytes = 4 * 1024 * 1024;

// Data-source calls of one operation. Aliases and lists multiply a field's calls: a few
// hundred bytes of query can otherwise ask for hundreds of thousands.
inline constexpr std::size_t kMaxSourceCalls = 2000;
// Time one operation may run, from the start of its execution.
inline constexpr std::chrono::milliseconds kMaxRunTime{15'000};
// Bytes of one answer's data as written out (member names and values).
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct ExecutionLimits {
  std::size_t max_source_calls = kMaxSourceCalls;
  std::chrono::milliseconds max_run_time = kMaxRunTime;
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

}  // namespace orv::platform::graphql
