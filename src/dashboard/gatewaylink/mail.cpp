/*
 * Hands event e-mails to the mail outbox and logs those that fail. SendEmail builds the envelope
 * and the template data, then passes both to SubmitEmail, which queues a job calling
 * portal::MetaBackend. The caller gets no result back, so the log is where a failed send shows.
 */
#include "dashboard/gatewaylink/mail.hpp"

#include "config/global.hpp"
#include "dashboard/gatewaylink/outbox.hpp"
#include "dashboard/portal/meta_backend.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

orv::log::Entry MailLog() { return orv::log::Shared().WithField("prefix", "email"); }

}  // namespace

void SubmitEmail(emaildriver::EmailMeta envelope, nlohmann::json data, std::string template_name,
                 std::string org_id) {
  // The job owns all it uses, moved into the closure, because it may run after the caller's
  // arguments are gone.
  MailOutbox().Submit([envelope = std::move(envelope), data = std::move(data),
                       name = std::move(template_name), org = std::move(org_id)] {
    if (auto sent = portal::MetaBackend{}.Send(envelope, data, name, name, org); !sent) {
      MailLog()
          .WithField("template", name)
          .WithError(sent.error().message)
          .Error("Could not send e-mail");
    }
  });
}

void SendEmail(const WebhookMeta& data, std::string_view recipient_name,
               std::string_view recipient_address, std::string_view subject,
               std::string_view org_id, std::string_view template_name) {
  // The default sender is read when the mail is submitted, so a later configuration change does
  // not alter mails already queued.
  auto conf = config::Global();
  emaildriver::EmailMeta meta{.RecipientEmail = std::string(recipient_address),
                              .RecipientName = std::string(recipient_name),
                              .FromEmail = conf->EmailBackend.DefaultFromEmail,
                              .FromName = conf->EmailBackend.DefaultFromName,
                              .Subject = std::string(subject)};
  SubmitEmail(std::move(meta), {{"Event", data.Event}, {"Data", data.Data}},
              std::string(template_name), std::string(org_id));
}

void WaitForEventMails() { MailOutbox().WaitIdle(); }

}  // namespace orv::dashboard::gatewaylink
