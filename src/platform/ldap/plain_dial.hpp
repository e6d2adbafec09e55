#pragma once
// A plain TCP connection to a directory, made here rather than by libldap: libldap's own
// connect under a network time limit costs eleven system calls (it also turns on keep-alive,
// which a connection of one sign-in has no use for, and reads and sets the socket's flags
// twice); this one costs five. The socket comes back blocking, with Nagle's delay off, for
// libldap to take over (ldap_init_fd).
#include <chrono>
#include <string>

#include "lib/errors/error.hpp"

namespace orv::platform::ldap {

// The connected socket's descriptor, or what went wrong in the system's words: kUnavailable
// when `host` does not resolve or every address refused or failed, kTimeout when none
// answered within `limit`.
Result<int> DialPlain(const std::string& host, const std::string& port,
                      std::chrono::milliseconds limit);

}  // namespace orv::platform::ldap
