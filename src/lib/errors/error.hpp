#pragma once
// Errors as values: every fallible operation returns std::expected<T, Error>.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orv {

// What went wrong, for callers that branch on it. The message stays the text to show or log;
// the kind never changes what a caller answers unless it asks for it.
enum class ErrorKind {
  kUnspecified,         // nothing a caller branches on: report the message
  kNotFound,            // the thing asked for does not exist (a document, a key, a template)
  kAlreadyExists,       // a unique name or key is taken
  kInvalidArgument,     // the input is malformed or refused (query, JSON, URL, name, value)
  kPermissionDenied,    // the caller may not do this
  kFailedPrecondition,  // a step this one depends on did not succeed
  kUnavailable,         // the peer or resource could not be reached (connect, TLS, log-in, bind)
  kConnectionLost,      // an established connection broke during a call
  kTimeout,             // a time limit ran out
  kExhausted,           // no pooled resource became free in time
  kClosed,              // the object was closed by our own side
  kProtocol,            // the peer answered something that cannot be read
  kRemote,              // the peer refused the call with an error of its own (see Error::code)
  kInternal,            // a fault of ours or of a library below us
};

// The kind's name for logs and test output ("not found", "connection lost", ...).
constexpr std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kUnspecified:
      return "unspecified";
    case ErrorKind::kNotFound:
      return "not found";
    case ErrorKind::kAlreadyExists:
      return "already exists";
    case ErrorKind::kInvalidArgument:
      return "invalid argument";
    case ErrorKind::kPermissionDenied:
      return "permission denied";
    case ErrorKind::kFailedPrecondition:
      return "failed precondition";
    case ErrorKind::kUnavailable:
      return "unavailable";
    case ErrorKind::kConnectionLost:
      return "connection lost";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kExhausted:
      return "exhausted";
    case ErrorKind::kClosed:
      return "closed";
    case ErrorKind::kProtocol:
      return "protocol";
    case ErrorKind::kRemote:
      return "remote";
    case ErrorKind::kInternal:
      return "internal";
  }
  return "unknown";
}

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kUnspecified;
  // The peer's own numeric code for a kRemote error when it gave one (0 otherwise).
  std::int32_t code = 0;

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::kUnspecified, std::int32_t c = 0)
      : message(std::move(msg)), kind(k), code(c) {}
  const std::string& what() const { return message; }
  bool Is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kUnspecified) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline Status Ok() { return {}; }

}  // namespace orv
