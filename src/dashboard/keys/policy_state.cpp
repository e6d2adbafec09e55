/*
 * Maps the three policy state names to their two stored flags and back, and numbers the states
 * from 1 to 3.
 */
#include "dashboard/keys/policy_state.hpp"

namespace orv::dashboard::keys {

const std::map<std::string, PolicyStateFlags, std::less<>>& PolicyStateValues() {
  // The transparent std::less<> lets SetState look up a string_view without building a string.
  static const std::map<std::string, PolicyStateFlags, std::less<>> values{
      {std::string(kPolicyStateActive), {.active = true, .is_inactive = false}},
      {std::string(kPolicyStateDraft), {.active = true, .is_inactive = true}},
      {std::string(kPolicyStateDeny), {.active = false, .is_inactive = false}},
  };
  return values;
}

const std::map<std::string, int, std::less<>>& PolicyStateOrder() {
  static const std::map<std::string, int, std::less<>> order{
      {std::string(kPolicyStateActive), 1},
      {std::string(kPolicyStateDraft), 2},
      {std::string(kPolicyStateDeny), 3},
  };
  return order;
}

std::string_view StateOfFlags(bool active, bool is_inactive) {
  // is_inactive counts only while active is set: active false with is_inactive true also reads as
  // deny, though SetState writes deny with both false.
  if (!active) return kPolicyStateDeny;
  return is_inactive ? kPolicyStateDraft : kPolicyStateActive;
}

}  // namespace orv::dashboard::keys
