#pragma once
// Random (version 4) UUIDs, the server's session tokens, nonces and request ids.
#include <string>

namespace orv::uuid {

// 36 characters: lower-case hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
std::string NewV4();

}  // namespace orv::uuid
