#pragma once
// The portal's listeners on the server's internal events, and the argument types the emitters
// must hand over (the emitter matches them exactly):
//   "key_request_event"           (portalkeys::KeyRequest, std::string type)
//                                 HandleKeyRequestEvent; type "submitted", "approved", "rejected"
//   "portal_password_reset_event" (portal::PortalDeveloper, std::string reset token)
//                                 HandlePortalPasswordResetEvent
//
// HandleKeyRequestEvent tells the organisation's address, the portal's address, the addresses
// of the catalogue entries concerned and, when the request waits for approval or was
// rejected, the developer; and fires the organisation's webhook. Neither the e-mails nor the
// webhook carry the request's JWT secret. Every e-mail and webhook goes out on its outbox.
#include <string>

#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/portalkeys/portal_emails.hpp"

namespace orv::dashboard::services {
class EventEmitter;
}  // namespace orv::dashboard::services

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kKeyRequestEventTemplate = "KeyRequestEventNotification";

void HandleKeyRequestEvent(const KeyRequest& request, const std::string& type);

// Registers both listeners; `portal_url` forms the address in the password-reset link.
void RegisterPortalListeners(services::EventEmitter& emitter, PortalURLOf portal_url);

}  // namespace orv::dashboard::portalkeys
