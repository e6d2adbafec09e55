#pragma once
// An API's webhook references become its own event handlers, so that gateway nodes find the
// whole webhook in the definition: for each reference, the referenced webhook's JSON form (with
// the reference's time-out) under events[event_name] with the handler "eh_web_hook_handler".
// The API endpoints expand on every create and update; a changed or deleted webhook expands
// every API of its organisation that references it again.
#include <string_view>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/hook_reference.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/nullable.hpp"

namespace orv::dashboard::apis {

inline constexpr std::string_view kWebHookHandlerName = "eh_web_hook_handler";

// Rebuilds `handlers` from `references`, looking each webhook up within org_id: the first
// reference of an event name gives its handler; references to webhooks that do not exist (or
// have no id) are dropped. When a lookup fails for another reason nothing is changed and the
// error is returned, so that a passing store failure never strips an API of its webhooks.
Status ExpandHookReferences(record::NullableList<HookReference>& references,
                            gatewaylib::apidef::EventHandlerMetaConfig& handlers,
                            std::string_view org_id);

// The same on a stored API definition: its hook_references and event_handlers.
Status UpdateAPIHookReferences(ApiDefinition& api, std::string_view org_id);

// Expands, saves and announces ("ApiUpdated") every API of the webhook's organisation that
// references it. An API whose expansion or save fails is left as it was and not announced.
void UpdateAllReferencedAPIs(const WebHookHandlerConf& hook);

}  // namespace orv::dashboard::apis
