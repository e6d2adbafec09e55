/*
 * Keeps one process-wide counter, stored under apis-generation, and forwards raising, reading,
 * naming and decoding to it, so that the four functions cannot disagree about the key.
 */
#include "dashboard/apis/api_generation.hpp"

#include <string>

#include "dashboard/services/portal_generation.hpp"

namespace orv::dashboard::apis {
namespace {

// Built on first use, which C++ makes thread-safe, and then shared by later calls.
services::GenerationCounter& Counter() {
  static services::GenerationCounter counter(std::string(kApiGenerationKey), "apis",
                                             "the API generation",
                                             &services::PortalGeneration());
  return counter;
}

}  // namespace

Result<std::int64_t> RaiseApiGeneration() { return Counter().Raise(); }

Result<ApiGeneration> CurrentApiGeneration() { return Counter().Current(); }

std::string ApiGenerationFullKeyName() { return Counter().FullKeyName(); }

Result<ApiGeneration> ApiGenerationFromRead(const Result<std::string>& read) {
  return Counter().FromRead(read);
}

}  // namespace orv::dashboard::apis
