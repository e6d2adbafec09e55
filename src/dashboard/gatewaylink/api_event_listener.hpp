#pragma once
// The listener of "api_event": a stored API definition was added, updated or deleted. The
// organisation's "api_event" settings choose an e-mail to its address and a webhook, both
// carrying {"event": "api_event.<type>", "data": the definition's JSON form}.
#include <string>

#include "dashboard/apis/api_definition.hpp"

namespace orv::dashboard::services {
class EventEmitter;
}  // namespace orv::dashboard::services

namespace orv::dashboard::gatewaylink {

// Registers HandleApiEvent for "api_event" (arguments: the definition, the type).
void RegisterApiEventListener(services::EventEmitter& emitter);

void HandleApiEvent(const apis::ApiDefinition& api, const std::string& type);

}  // namespace orv::dashboard::gatewaylink
