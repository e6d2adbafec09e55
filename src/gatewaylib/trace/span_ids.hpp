#pragma once
// Random, non-zero ids for traces and spans, and the clock spans are stamped with.
#include <cstdint>

namespace orv::gatewaylib::trace {

std::uint64_t NewId();
// Microseconds since the Unix epoch.
std::int64_t NowMicros();

}  // namespace orv::gatewaylib::trace
