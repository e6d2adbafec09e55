#pragma once
// The secure random source and constant-time comparison, for tokens, secrets and nonces.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::secure {

// `n` bytes from the operating system's cryptographically secure source. A source that fails
// cannot be worked around safely, so the process stops with the reason.
std::string RandomBytes(std::size_t n);

// True when both texts are equal. The time taken depends only on the lengths, never on where
// the first difference stands; texts of different lengths are unequal.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace orv::secure
