#include "dashboard/apis/hook_expansion.hpp"

#include <set>
#include <string>
#include <utility>

#include "platform/docstore/store.hpp"

namespace orv::dashboard::apis {

Status ExpandHookReferences(record::NullableList<HookReference>& references,
                            gatewaylib::apidef::EventHandlerMetaConfig& handlers,
                            std::string_view org_id) {
  using Events = decltype(handlers.Events);
  Events events = Events::Empty();
  std::set<std::string> missing;
  for (const auto& reference : references) {
    const std::string hook_id = reference.Hook.Id.Hex();
    WebHookHandlerConf hook;
    if (auto found = hook.GetByID(org_id, hook_id); !found) {
      if (!platform::docstore::IsNotFound(found.error())) return found;
      missing.insert(hook_id);
      continue;
    }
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

}  // namespace orv::dashboard::apis
