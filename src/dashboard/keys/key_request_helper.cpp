/*
 * Finds a stored policy by its hex object id, whatever its organisation; a malformed id gives
 * nullopt silently, a failed lookup gives nullopt and a debug line.
 */
#include "dashboard/keys/key_request_helper.hpp"

#include "dashboard/portal/db_handler.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys {

std::optional<Policy> KeyRequestHelper::GetPolicyIfExists(std::string_view policy_id) const {
  auto id = ObjectId::FromHex(policy_id);
  if (!id) return std::nullopt;
  Policy policy;
  if (auto st = portal::PortalDBHandler{}.GetOneBySearchParam({{"_id", *id}}, policy); !st) {
    orv::log::Get().Debug("Error retrieving policy: " + st.error().message);
    return std::nullopt;
  }
  return policy;
}

}  // namespace orv::dashboard::keys
