#pragma once
// Error kinds of the Redis client (orv::Error::kind), so callers can branch on them.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::redis {

inline constexpr std::string_view kErrNil = "redis_nil";  // the key does not exist
inline constexpr std::string_view kErrServer =
    "redis_server";                                         // an error reply (ERR, WRONGTYPE...)
inline constexpr std::string_view kErrDial = "redis_dial";  // connect, TLS, AUTH or SELECT failed
inline constexpr std::string_view kErrTimeout = "redis_timeout";  // a time limit ran out
inline constexpr std::string_view kErrIo = "redis_io";  // the connection broke during a call
inline constexpr std::string_view kErrProtocol = "redis_protocol";  // the peer does not speak RESP
inline constexpr std::string_view kErrPool = "redis_pool";          // no pooled connection in time
inline constexpr std::string_view kErrClosed = "redis_closed";      // closed by our side
inline constexpr std::string_view kErrUsage = "redis_usage";        // a call this client refuses

// The text callers see for a missing key.
inline constexpr std::string_view kNilMessage = "redis: nil";

inline Error MakeError(std::string_view kind, std::string message) {
  return Error(std::move(message), std::string(kind));
}

}  // namespace orv::platform::redis
