#pragma once
// The wait of a throttled retry: the request is held (ChainHold) while a timer of its I/O
// thread's event loop runs, so that no thread waits with it, and `after` is called on that
// thread when the time is up. The waits are bounded, of one key and of the node: a request
// that finds no room does not wait (and is refused as one whose retries have run out).
//
//   if (!WaitThenRetry(x, key, seconds, [](ChainHold& hold) { hold.Resume(...); })) refuse;
//   return Outcome::Held();
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "gatewaylib/middleware/chain_hold.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

inline constexpr std::size_t kMaxThrottleWaitsPerKey = 32;
inline constexpr std::size_t kMaxThrottleWaitsPerNode = 1024;

// Takes the request over and waits `seconds` (0 or less: the loop's next turn); false, having
// taken nothing, when the request cannot be held or the key or the node has no room.
bool WaitThenRetry(Exchange& x, const std::string& key, double seconds,
                   std::function<void(ChainHold& hold)> after);

// Waits of the node, and of one key, under way now.
std::size_t ThrottleWaitsNow();
std::size_t ThrottleWaitsNow(const std::string& key);

}  // namespace orv::gatewaylib::middleware::ratelimit
