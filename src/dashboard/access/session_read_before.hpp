#pragma once
// A session read by a request before a nested request of its own asks for it. A sign-in route
// reads the session of the credential its nested call will carry in the same round trip to
// Redis as what it has to read first; the nested call, served on the same thread while the
// route runs, has its session step take that session up instead of reading again. Every
// nested call still has its session read from Redis, exactly once.
//
//   access::SessionReadBefore held;                 // for the rest of the route
//   held.Hold(token, UserSessions.GetRenewedSessionReadingAlong(token, key, along));
//   ... nested call with `token` ...                // its session step takes the session
#include <optional>
#include <string_view>

#include "dashboard/access/decoded_sessions.hpp"
#include "lib/errors/error.hpp"
#include "lib/threadheld/held_read.hpp"

namespace orv::dashboard::access {

// Holds a session for the calling thread while it lives; what is not taken is dropped with it.
class SessionReadBefore : private threadheld::HeldRead<SharedSession> {
 public:
  // Holds the session read under `token`; a failed read holds nothing (the nested call reads
  // itself, and answers its failure as its own).
  void Hold(std::string_view token, Result<SharedSession> session);
};

// The session held on this thread for `token`, handed over once; nullopt when none is.
std::optional<Result<SharedSession>> TakeSessionReadBefore(std::string_view token);

}  // namespace orv::dashboard::access
