#pragma once
// The generation of the stored security policies ("orv_policies"): raised by every server
// process after each write to them, read by whoever keeps something derived from them (the
// node API's policy list). Whatever writes policies raises it, failed writes included (a
// write reported failed may still have been stored).
#include <string_view>

#include "dashboard/services/generation_counter.hpp"

namespace orv::dashboard::services {

// The Redis key (under the session connection's prefix).
inline constexpr std::string_view kPolicyGenerationKey = "policies-generation";

GenerationCounter& PolicyGeneration();

}  // namespace orv::dashboard::services
