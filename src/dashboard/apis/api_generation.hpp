#pragma once
// The generation of the stored API definitions: a counter in Redis that every server process
// raises after each write to "orv_apis" has been stored, so that a process keeping something
// derived from the definitions (the node API's live list) can tell, with one GET, whether any
// process has changed them since. Raising it without a change only costs a refresh.
#include <cstdint>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kApiGenerationKey = "apis-generation";

// What a reader compares: the shared counter and this process's own count of raises (which
// still moves when Redis cannot be reached, so this process never misses its own writes).
struct ApiGeneration {
  std::int64_t shared = 0;
  std::uint64_t local = 0;
  bool operator==(const ApiGeneration&) const = default;
};

// Call after every stored change of API definitions. A counter that did not exist (a new or
// emptied Redis) starts again at a random value far from any earlier one, so a generation read
// before cannot come round again. Failures are logged; the new shared value is returned.
Result<std::int64_t> RaiseApiGeneration();

// The generation now, read before reading the definitions it stands for. A missing or not yet
// started counter is raised first. An error means nothing kept may be trusted.
Result<ApiGeneration> CurrentApiGeneration();

}  // namespace orv::dashboard::apis
