#include "dashboard/gatewaylink/mail.hpp"

#include "config/global.hpp"
#include "dashboard/gatewaylink/outbox.hpp"
#include "dashboard/services/email_handler.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

orv::log::Entry MailLog() { return orv::log::Shared().WithField("prefix", "email"); }

}  // namespace

void SendEmail(const WebhookMeta& data, std::string_view recipient_name,
               std::string_view recipient_address, std::string_view subject,
               std::string_view org_id, std::string_view template_name) {
  auto conf = config::Global();
  emaildriver::EmailMeta meta{.RecipientEmail = std::string(recipient_address),
                              .RecipientName = std::string(recipient_name),
                              .FromEmail = conf->EmailBackend.DefaultFromEmail,
                              .FromName = conf->EmailBackend.DefaultFromName,
                              .Subject = std::string(subject)};
  nlohmann::json template_data = {{"Event", data.Event}, {"Data", data.Data}};
  MailOutbox().Submit([meta = std::move(meta), template_data = std::move(template_data),
                       org = std::string(org_id), name = std::string(template_name)] {
    auto backend = services::EmailHandler();
    if (!backend) {
      MailLog()
          .WithField("template", name)
          .Error("Could not send e-mail: no e-mail backend is set up");
      return;
    }
    if (auto sent = backend->Send(meta, template_data, name, name, org, ""); !sent) {
      MailLog()
          .WithField("template", name)
          .WithError(sent.error().message)
          .Error("Could not send e-mail");
    }
  });
}

void WaitForEventMails() { MailOutbox().WaitIdle(); }

}  // namespace orv::dashboard::gatewaylink
