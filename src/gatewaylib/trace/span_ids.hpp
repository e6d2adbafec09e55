#pragma once
// Random, non-zero ids for traces and spans.
#include <cstdint>

namespace orv::gatewaylib::trace {

std::uint64_t NewId();

}  // namespace orv::gatewaylib::trace
