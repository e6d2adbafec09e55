#pragma once
// The e-mails the portal writes to developers: the welcome after sign-up, the password-reset
// link, and the three approvals of a key request (an API key, basic-auth credentials, an
// OAuth client). Each comes from the organisation's sender (portal::GetEmailMetaData) with its
// own texts when it switched them on, and goes out through portal::MetaBackend.
//
// NotifySignup and HandlePortalPasswordResetEvent hand the message to the mail outbox and
// return; the three approval mails send on the calling task (KeyRequestHelper::NotifyParties
// runs them on the outbox). Sending failures are logged and never reach the caller.
#include <functional>
#include <string>
#include <string_view>

#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kWelcomeTemplate = "welcomeEmail";
inline constexpr std::string_view kPortalPasswordResetTemplate = "PortalPasswordResetNotification";
inline constexpr std::string_view kKeyApprovedTemplate = "APIKeyApproved";
inline constexpr std::string_view kBasicAuthApprovedTemplate = "BasicAuthKeyApproved";
inline constexpr std::string_view kOAuthClientApprovedTemplate = "OAuthClientApproved";

// The public address of an organisation's portal (the web layer's GetPortalURL, handed in by
// whoever registers the listener).
using PortalURLOf = std::function<std::string(const users::OrganisationDocument&)>;

void NotifySignup(const portal::PortalDeveloper& developer);

// The listener of "portal_password_reset_event": the link is the portal's address followed by
// "/password_reset?reset_token=" and the token. An empty token or an organisation that cannot
// be read sends nothing; the link is never logged.
void HandlePortalPasswordResetEvent(const portal::PortalDeveloper& developer,
                                    const std::string& token, const PortalURLOf& portal_url);

// `request` may be null. A policy of the request found neither in the catalogue nor in the
// store stops the mail.
void NotifyUserByEmailOfKeyRequestSuccess(const portal::PortalDeveloper& developer,
                                          std::string_view key_id, std::string_view hmac_secret,
                                          const KeyRequest* request);
void NotifyUserByEmailOfKeyRequestSuccessBasicAuth(const portal::PortalDeveloper& developer,
                                                   std::string_view password,
                                                   std::string_view key_id);
void NotifyUserByEmailOfOauthKeyRequestSuccess(const keys::OAuthClient& client,
                                               const portal::PortalDeveloper& developer,
                                               const KeyRequest* request);

}  // namespace orv::dashboard::portalkeys
