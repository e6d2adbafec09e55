#pragma once
// The listener of "password_reset_event": e-mails the reset link to the account's address
// through the server's e-mail backend, on the one sender of every event's e-mails
// (gatewaylink::SendEmail; gatewaylink::WaitForEventMails waits for it).
#include <string>

#include "dashboard/users/user.hpp"

namespace orv::dashboard::pages {

// Forms the link (dashboard URL, "/password_reset?reset_token=", the token) and sends the
// "PasswordResetNotification" mail on a background task; the caller does not wait for it.
// An empty token or a missing organisation sends nothing. The link is never logged.
void HandlePasswordResetEvent(const users::User& user, const std::string& token);

}  // namespace orv::dashboard::pages
