#pragma once
// The commands of one step of a rolling window (a sorted set of hits scored by their time in
// nanoseconds), shared by the blocking store and callers that send them on an event-loop
// connection: drop the hits older than `per` seconds, list the rest and, when recording, add
// this hit and give the set the window's lifetime.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/redis/reply.hpp"

namespace orv::gatewaylib::storage {

// What the read of the window's earlier hits answers: their members (ZRANGE), or their count
// alone (ZCARD), which is all a limiter needs and costs the same whatever the window holds.
enum class WindowRead { kMembers, kCount };

// The commands, without MULTI and EXEC. `value_override` null: only read the window; "-1":
// record the time as the hit's member; anything else: record that member. The set, its members
// and its lifetime are the same whatever `read` asks.
std::vector<platform::redis::Command> RollingWindowCommands(
    const std::string& key, std::int64_t per, const std::string* value_override,
    std::int64_t now_nanos, WindowRead read = WindowRead::kMembers);

// Index of the reply that lists (or counts) the window's earlier hits.
inline constexpr std::size_t kRollingWindowRangeReply = 1;

// Nanoseconds since the Unix epoch, the windows' clock.
std::int64_t WindowNowNanos();

}  // namespace orv::gatewaylib::storage
