#pragma once
// Errors of the Redis client and the kinds they carry, so callers can branch on them:
//   kNotFound          the key does not exist (a nil reply where a value was needed)
//   kRemote            an error reply (ERR, WRONGTYPE...)
//   kUnavailable       connect, TLS, AUTH or SELECT failed
//   kTimeout           a time limit ran out
//   kConnectionLost    the connection broke during a call
//   kProtocol          the peer does not speak RESP
//   kExhausted         no pooled connection in time
//   kClosed            closed by our side
//   kInvalidArgument   a call this client refuses
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::redis {

// The text callers see for a missing key.
inline constexpr std::string_view kNilMessage = "redis: nil";

inline Error MakeError(ErrorKind kind, std::string message) {
  return Error(std::move(message), kind);
}

// Whether the error says the server could not be reached or not be understood (as opposed
// to an answer of the server, such as a missing key or an error reply).
inline bool IsConnectionError(const Error& e) {
  switch (e.kind) {
    case ErrorKind::kUnavailable:
    case ErrorKind::kConnectionLost:
    case ErrorKind::kTimeout:
    case ErrorKind::kExhausted:
    case ErrorKind::kProtocol:
      return true;
    default:
      return false;
  }
}

}  // namespace orv::platform::redis
