/*
 * Supplies API names by loading the stored definition at each lookup, and gives nullopt when it
 * cannot be loaded.
 */
#include "dashboard/keys/api_names.hpp"

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/session_state.hpp"

namespace orv::dashboard::keys {

void UseStoredApiNames() {
  SetApiNameLookup(
      [](std::string_view org_id, std::string_view api_id) -> std::optional<std::string> {
        apis::ApiDefinition api;
        if (!api.GetApiByAPIID(org_id, api_id)) return std::nullopt;
        // The definition is a local, so its name can be moved out.
        return std::move(api.APIDefinition.Name);
      });
}

}  // namespace orv::dashboard::keys
