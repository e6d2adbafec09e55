#pragma once
// Key digests: the algorithms a key token can name, and the digest of a token under the one
// it names.
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::storage {

// Algorithm names, as tokens carry them in their "h" member.
inline constexpr std::string_view HashMurmur32 = "murmur32";
inline constexpr std::string_view HashMurmur64 = "murmur64";
inline constexpr std::string_view HashMurmur128 = "murmur128";
inline constexpr std::string_view HashSha256 = "sha256";

enum class HashAlgorithm { kMurmur32, kMurmur64, kMurmur128, kSha256 };

// The algorithm of a name; nullopt for any name that is none of the four.
std::optional<HashAlgorithm> ParseHashAlgorithm(std::string_view name);

struct SelectedHash {
  HashAlgorithm algorithm = HashAlgorithm::kMurmur32;
  // Set only for a name that is neither empty nor one of the four.
  std::optional<Error> error;
};

// The algorithm a name selects: murmur32 for the empty name and for names it does not know,
// with an error only for the latter.
SelectedHash SelectHash(std::string_view name);

// Lower-case hex of the digest of the token's text under the algorithm its "h" member names
// (murmur32 when it names none or one not known).
std::string HashStr(std::string_view token);
// HashStr appended to `out`; allocates nothing once `out` has room.
void AppendHashStr(std::string& out, std::string_view token);

// HashStr of the token when the library's configuration hashes keys, else the token itself.
std::string HashKey(std::string_view token);

}  // namespace orv::gatewaylib::storage
