#pragma once
// The listeners that turn key and token events into what the organisation asked for in its
// event_options: an e-mail, a webhook and, for the gateways, a key-space message.
//
// Only the key-space message carries the key, token or client secret as it is: e-mails and
// webhooks leave the organisation's reach and show keys and tokens masked (MaskKey) and no
// client secret at all.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::services {
class EventEmitter;
}  // namespace orv::dashboard::services

namespace orv::dashboard::gatewaylink {

// The organisation's settings for the event; none when the id is empty, the organisation
// cannot be loaded or it has no entry for the event.
std::optional<users::EventConfig> GetEventConfigForOrg(std::string_view org_id,
                                                       std::string_view event);

// All but the last 5 characters replaced by "*".
std::string MaskKey(std::string_view key);

// Registers the four listeners below on the emitter, each for its event.
void RegisterKeyAndTokenListeners(services::EventEmitter& emitter);

void HandleKeyEvent(const KeyEventArgs& args);
void HandleHashedKeyEvent(const KeyEventArgs& args);
void HandleRevokeTokenEvent(const RevokeTokenArgs& args);
void HandleRevokeAllTokensEvent(const RevokeAllTokenArgs& args);

}  // namespace orv::dashboard::gatewaylink
