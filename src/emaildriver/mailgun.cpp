/*
 * Supplies Mailgun's request and its reading of the answer to the shared HTTP send. Init stores
 * the domain, keys and base URL; Request later uses the stored values, and Read takes an id and a
 * message from the JSON reply for the log and the error.
 */
#include <fmt/format.h>

#include "emaildriver/backends.hpp"
#include "lib/log/excerpt.hpp"
#include "lib/record/json_text.hpp"

namespace orv::emaildriver {

Status MailgunEmailBackend::Init(const EmailSettings* settings) {
  return Configure(
      settings,
      {{"Domain", &domain_, "No Mailgun domain defined, emails will fail"},
       {"PrivateKey", &private_key_, "No Mailgun private client key defined, emails will fail"},
       {"PublicKey", &public_key_, "No Mailgun public client key defined, emails will fail"}},
      &base_url_);
}

platform::curl::HttpRequest MailgunEmailBackend::Request(const EmailMeta& meta,
                                                         const Bodies& bodies) const {
  // The domain is part of the path: with domain "mg.example.org" the request goes to the base URL
  // followed by "/mg.example.org/messages".
  auto request =
      FormPost(JoinUrl(base_url_, domain_ + "/messages"),
               {
                   {"from", fmt::format("{} <{}>", meta.FromName, meta.FromEmail)},
                   {"to", fmt::format("{} <{}>", meta.RecipientName, meta.RecipientEmail)},
                   {"subject", meta.Subject},
                   {"text", bodies.text},
                   {"html", bodies.html},
               });
  request.basic_user = "api";
  request.basic_password = private_key_;
  return request;
}

HttpServiceBackend::Reading MailgunEmailBackend::Read(const EmailMeta&,
                                                      const HttpResponse* answer) const {
  // Both stay empty when no answer came or the body is not a JSON object, so the log lines below
  // can be built in every case.
  std::string id, message;
  if (answer) {
    auto reply = record::ParseJsonOrDiscarded(answer->body);
    if (reply.is_object()) {
      id = reply.value("id", "");
      message = reply.value("message", "");
    }
  }
  Reading reading{.sending = "Email sending (MailGun): " + orv::log::Excerpt(id),
                  .response = "Response: " + orv::log::Excerpt(message)};
  // Status 200 alone counts as acceptance, so even a 202 becomes an error. The reply's message is
  // preferred as the reason; a 401 with the plain body "Forbidden" has none, so the body itself is
  // used.
  if (answer && answer->status != 200) {
    reading.error = Refused("Mailgun", *answer, message.empty() ? answer->body : message);
  }
  return reading;
}

}  // namespace orv::emaildriver
