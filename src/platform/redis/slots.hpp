#pragma once
// Cluster key slots: CRC16 of the key (or of its {hash tag}) modulo 16384, and which
// arguments of a command are keys.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/redis/reply.hpp"

namespace orv::platform::redis {

inline constexpr int kSlotCount = 16384;

std::uint16_t Crc16(std::string_view data);
// The slot of a key; only the part inside the first non-empty {...} counts when present.
int KeySlot(std::string_view key);
// Positions of the key arguments of `command` (none for keyless commands).
std::vector<std::size_t> KeyPositions(const Command& command);
// The one slot all keys of the command share; nullopt for a keyless command; an error when
// the keys hash to different slots.
Result<std::optional<int>> CommandSlot(const Command& command);

}  // namespace orv::platform::redis
