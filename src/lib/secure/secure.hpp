#pragma once
// The secure random source, constant-time comparison, SHA-256 and HMAC-SHA256, for tokens,
// secrets, nonces and signatures.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::secure {

// `n` bytes from the operating system's cryptographically secure source. A source that fails
// cannot be worked around safely, so the process stops with the reason.
std::string RandomBytes(std::size_t n);

// `n` bytes from the same source, for values made at every request (one-time pads): taken
// from a reserve of this thread that is refilled from the source in large draws, so most
// calls make no call into it. Every byte is handed out once; a forked child starts afresh.
std::string ReserveRandomBytes(std::size_t n);
// The same into `out`, without a string of its own.
void ReserveRandomBytesInto(char* out, std::size_t n);

// `n` characters drawn uniformly from "0"-"9", "A"-"Z", "a"-"z" with the secure source: each
// byte is a draw below 130, drawn again until it codes a letter or digit.
std::string RandomLettersAndDigits(std::size_t n);

// True when both texts are equal. The time taken depends only on the lengths, never on where
// the first difference stands; texts of different lengths are unequal.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Lower-case hexadecimal SHA-256 digest of the text (64 characters).
std::string Sha256Hex(std::string_view text);
// Lower-case hexadecimal MD5 digest of the text (32 characters), for ids that are not secrets.
std::string Md5Hex(std::string_view text);

// The HMAC-SHA256 of the text under the key: 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view text);

}  // namespace orv::secure
