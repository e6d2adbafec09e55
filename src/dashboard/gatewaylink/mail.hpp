#pragma once
// E-mails of the event listeners: the default sender of email_backend, the template named
// for both the text and the HTML part, sent on the mail outbox (the caller does not wait).
#include <string_view>

#include "dashboard/gatewaylink/notification.hpp"

namespace orv::dashboard::gatewaylink {

// The templates see the event as {{.Event}} and its data as {{.Data}}.
void SendEmail(const WebhookMeta& data, std::string_view recipient_name,
               std::string_view recipient_address, std::string_view subject,
               std::string_view org_id, std::string_view template_name);

// Returns once every mail started so far has been handed over or has failed.
void WaitForEventMails();

}  // namespace orv::dashboard::gatewaylink
