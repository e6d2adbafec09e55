#pragma once
// The generation of the stored API definitions: a counter in Redis that every server process
// raises after each write to "orv_apis" has been stored, so that a process keeping something
// derived from the definitions (the node API's live list) can tell, with one GET, whether any
// process has changed them since (services::GenerationCounter).
#include <cstdint>
#include <string>
#include <string_view>

#include "dashboard/services/generation_counter.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kApiGenerationKey = "apis-generation";

using ApiGeneration = services::Generation;

// Call after every stored change of API definitions; failures are logged.
Result<std::int64_t> RaiseApiGeneration();

// The generation now, read before reading the definitions it stands for. An error means
// nothing kept may be trusted.
Result<ApiGeneration> CurrentApiGeneration();

// The counter's key as Redis knows it, for a caller that reads it along with other commands,
// and the generation from such a read (services::GenerationCounter::FromRead).
std::string ApiGenerationFullKeyName();
Result<ApiGeneration> ApiGenerationFromRead(const Result<std::string>& read);

}  // namespace orv::dashboard::apis
