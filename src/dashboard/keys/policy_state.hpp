#pragma once
// The states of a security policy and the two flags that store them.
//
//   state     active  is_inactive  rank
//   "active"  true    false        1
//   "draft"   true    true         2
//   "deny"    false   false        3
//
// Both tables are built once, on first use, and only read afterwards.
#include <map>
#include <string>
#include <string_view>

namespace orv::dashboard::keys {

using PolicyState = std::string;

inline constexpr std::string_view kPolicyStateActive = "active";
inline constexpr std::string_view kPolicyStateDraft = "draft";
inline constexpr std::string_view kPolicyStateDeny = "deny";

struct PolicyStateFlags {
  bool active = false;
  bool is_inactive = false;
};

// State name to its flags.
const std::map<std::string, PolicyStateFlags, std::less<>>& PolicyStateValues();
// State name to its sort rank (the portal's policy search orders by it).
const std::map<std::string, int, std::less<>>& PolicyStateOrder();

// The state the flags spell: "deny" whenever active is off.
std::string_view StateOfFlags(bool active, bool is_inactive);

}  // namespace orv::dashboard::keys
