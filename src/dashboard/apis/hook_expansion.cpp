/*
 * Builds an API's event handlers from stored webhooks, and repeats that for the dependent APIs
 * after a webhook has changed. The rebuild works on local collections and touches its arguments
 * only after the last lookup, so an early error return leaves both as they were. Webhooks are read
 * back from the store, so a change or deletion must be stored before the dependents are updated.
 */
#include "dashboard/apis/hook_expansion.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "dashboard/apis/api_lists.hpp"
#include "dashboard/users/notices.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::apis {
namespace {

auto HookLog() { return orv::log::Get().WithField("prefix", "webhooks"); }

bool References(const ApiDefinition& api, const record::ObjectId& hook_id) {
  return std::ranges::any_of(api.HookReferences,
                             [&](const HookReference& r) { return r.Hook.Id == hook_id; });
}

}  // namespace

Status ExpandHookReferences(record::NullableList<HookReference>& references,
                            gatewaylib::apidef::EventHandlerMetaConfig& handlers,
                            std::string_view org_id) {
  using Events = decltype(handlers.Events);
  Events events = Events::Empty();
  // Hex ids of webhooks not found, kept so that the second pass can drop their references without
  // another lookup.
  std::set<std::string> missing;
  for (const auto& reference : references) {
    const std::string hook_id = reference.Hook.Id.Hex();
    WebHookHandlerConf hook;
    if (auto found = hook.GetByID(org_id, hook_id); !found) {
      if (!platform::docstore::IsNotFound(found.error())) return found;
      missing.insert(hook_id);
      continue;
    }
    // Checked after the lookup, so a repeated event name still has a missing webhook noted and its
    // reference dropped. A repeat whose webhook exists stays in the references but adds no
    // handler.
    if (events.contains(reference.EventName)) continue;  // the first reference wins
    hook.EventTimeout = reference.EventTimeout;
    Events::mapped_type list;
    list.push_back({std::string(kWebHookHandlerName), record::ToJsonValue(hook)});
    events.emplace(reference.EventName, std::move(list));
  }

  std::erase_if(references, [&](const HookReference& reference) {
    return missing.contains(reference.Hook.Id.Hex());
  });
  handlers.Events = std::move(events);
  return Ok();
}

Status UpdateAPIHookReferences(ApiDefinition& api, std::string_view org_id) {
  return ExpandHookReferences(api.HookReferences, api.APIDefinition.EventHandlers, org_id);
}

void UpdateAllReferencedAPIs(const WebHookHandlerConf& hook) {
  ApiDefinitions apis;
  if (!apis.GetOrgApis(nullptr, hook.OrgID, "", "")) return;
  for (auto& api : apis.Apis) {
    // Matches on the id alone, so a deleted webhook still finds the APIs that refer to it.
    if (!References(api, hook.Id)) continue;
    HookLog().WithField("api_id", api.APIDefinition.APIID).Debug("Updating dependent API");
    if (auto st = UpdateAPIHookReferences(api, api.APIDefinition.OrgID); !st) {
      HookLog()
          .WithField("api_id", api.APIDefinition.APIID)
          .WithError(st.error().message)
          .Error("Could not expand the webhooks of a dependent API; it stays as it was");
      continue;
    }
    if (!api.Update()) continue;  // logged by the store
    users::NotifyCluster("ApiUpdated", api.APIDefinition.APIID);
  }
}

}  // namespace orv::dashboard::apis
