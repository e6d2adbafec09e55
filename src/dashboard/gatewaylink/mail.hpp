#pragma once
// E-mails of the event listeners: the default sender of email_backend, the template named
// for both the text and the HTML part, sent on the mail outbox (the caller does not wait).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dashboard/gatewaylink/notification.hpp"
#include "emaildriver/email_backend.hpp"

namespace orv::dashboard::gatewaylink {

// Sends one e-mail through the organisation's sender (portal::MetaBackend: the notification
// switch and the organisation's e-mail styles) on the mail outbox; the caller does not wait.
// A failure is logged with the template name.
void SubmitEmail(emaildriver::EmailMeta envelope, nlohmann::json data, std::string template_name,
                 std::string org_id);

// The templates see the event as {{.Event}} and its data as {{.Data}}.
void SendEmail(const WebhookMeta& data, std::string_view recipient_name,
               std::string_view recipient_address, std::string_view subject,
               std::string_view org_id, std::string_view template_name);

// Returns once every mail started so far has been handed over or has failed.
void WaitForEventMails();

}  // namespace orv::dashboard::gatewaylink
