#pragma once
// zlib's DEFLATE in one call each way, raw (RFC 1951) or in the gzip wrapper (RFC 1952).
//
//   std::string packed = Compress(text, Wrapper::kGzip, kDefaultLevel);
//   auto text = Decompress(packed, Wrapper::kGzip, 1 << 20);   // an error past 1 MiB
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::compress {

enum class Wrapper { kRaw, kGzip };

inline constexpr int kDefaultLevel = -1;  // zlib's own choice (6)
inline constexpr int kFastestLevel = 1;
inline constexpr int kSmallestLevel = 9;

std::string Compress(std::string_view data, Wrapper wrapper, int level);
// The data decompressed; an error (kInvalidArgument) for data that is not of the wrapper, is cut
// short, or would expand past `max_size` bytes, so that a small input cannot grow without bound.
Result<std::string> Decompress(std::string_view data, Wrapper wrapper, std::size_t max_size);

}  // namespace orv::platform::compress
