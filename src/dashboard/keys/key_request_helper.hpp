#pragma once
// The policy lookup of the portal's key-request workflow, shared with the request ownership
// check and the developer record.
#include <optional>
#include <string_view>

#include "dashboard/keys/policy.hpp"

namespace orv::dashboard::keys {

struct KeyRequestHelper {
  // The policy with this object id. Nothing, without a store query, when the id is not 24
  // hexadecimal digits; nothing when it cannot be read (logged at debug level).
  std::optional<Policy> GetPolicyIfExists(std::string_view policy_id) const;
};

}  // namespace orv::dashboard::keys
