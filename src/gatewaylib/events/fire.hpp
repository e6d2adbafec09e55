#pragma once
// Firing events: every handler registered for the name gets the same message in a task of
// its own (a bounded pool shared by all firings; a firing past its bound is logged and
// dropped, never run on the caller's thread).
//
//   events::EventHandlers handlers = events::BuildHandlers(definition.EventHandlers.Events);
//   events::FireEvent("AuthFailure", record::ToJsonValue(meta), handlers);
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/events/event.hpp"

namespace orv::gatewaylib::events {

using EventHandlers = std::map<OrvEvent, std::vector<std::shared_ptr<OrvEventHandler>>>;

// Makes the plug-in handler ("cp_dynamic_handler") of an API, initialised with its meta; the
// plug-in hosts set it (they stand above this folder).
using PluginHandlerFactory = std::function<Result<std::shared_ptr<OrvEventHandler>>(
    const apidef::EventHandlerTriggerConfig& conf, const apidef::APIDefinition& api)>;
void SetPluginHandlerFactory(PluginHandlerFactory factory);

// The handler a configured name stands for, initialised with its meta: "eh_log_handler" and
// "eh_web_hook_handler". For an API (`api`, when given), "cp_dynamic_handler" is made by the
// plug-in handler factory, and gives "no plugin driver is available" while none is set; the
// script handler "eh_dynamic_handler" gives "no script runtime is available" (this build has
// no script runtime); anything else, and those two outside an API, "Handler not found".
Result<std::shared_ptr<OrvEventHandler>> EventHandlerByName(
    const apidef::EventHandlerTriggerConfig& conf, bool for_api,
    const apidef::APIDefinition* api = nullptr);

// Handlers for every configured event; one that cannot be made is logged and left out.
EventHandlers BuildHandlers(const config::EventTriggers& triggers, bool for_api);

void FireEvent(const OrvEvent& name, const Json& meta, const EventHandlers& handlers);

// The node's global handlers (built from the configuration by the node's start-up).
void SetSystemEventHandlers(EventHandlers handlers);
void FireSystemEvent(const OrvEvent& name, const Json& meta);

// Waits until every handler task started so far has ended (tests, orderly shutdown).
void WaitForHandlers();

}  // namespace orv::gatewaylib::events
