/*
 * Supplies the analytics endpoints with two look-ups that read the stored API definitions anew on
 * each call, so nothing is cached here. One turns an organisation id and an API id into a name,
 * the other lists a user's API ids.
 */
#include "dashboard/startup/analytics_lookups.hpp"

#include "dashboard/analytics/api/lookups.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/api_lists.hpp"

namespace orv::dashboard::startup {

void InstallAnalyticsLookups() {
  analytics::api::SetLookups({
      .api_name = [](std::string_view org_id,
                     std::string_view api_id) -> std::optional<std::string> {
        apis::ApiDefinition api;
        // A failed read gives no name and no reason; owned_api_ids below hands its error on
        // instead.
        if (!api.GetApiByAPIID(org_id, api_id)) return std::nullopt;
        return api.APIDefinition.Name;
      },
      .owned_api_ids = [](const users::User& user) -> Result<std::vector<std::string>> {
        apis::SmallApiDefinitions owned;
        if (auto read = owned.GetApis(user); !read) return std::unexpected(read.error());
        std::vector<std::string> ids;
        ids.reserve(owned.Apis.size());
        for (const auto& api : owned.Apis) ids.push_back(api.APIDefinition.APIID);
        return ids;
      },
  });
}

}  // namespace orv::dashboard::startup
