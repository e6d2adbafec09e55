/*
 * Posts the message to SendGrid as a form, with the client key as a bearer token. Init fills the
 * key and optional base URL that Request uses, and Read judges acceptance by both the status and
 * the JSON reply.
 */
#include "emaildriver/backends.hpp"

#include "lib/record/json_text.hpp"

namespace orv::emaildriver {

Status SendGridEmailBackend::Init(const EmailSettings* settings) {
  return Configure(
      settings, {{"ClientKey", &client_key_, "No SendGrid client key defined, emails will fail"}},
      &base_url_);
}

platform::curl::HttpRequest SendGridEmailBackend::Request(const EmailMeta& meta,
                                                          const Bodies& bodies) const {
  std::vector<platform::curl::Header> fields = {
      {"to[]", meta.RecipientEmail}, {"toname[]", meta.RecipientName},
      {"subject", meta.Subject},     {"text", bodies.text},
      {"html", bodies.html},         {"from", meta.FromEmail},
  };
  // The sender's name is left out when empty, so no blank "fromname" field is sent.
  if (!meta.FromName.empty()) fields.emplace_back("fromname", meta.FromName);
  auto request = FormPost(JoinUrl(base_url_, "api/mail.send.json"), fields);
  request.headers.emplace_back("Authorization", "Bearer " + client_key_);
  return request;
}

HttpServiceBackend::Reading SendGridEmailBackend::Read(const EmailMeta& meta,
                                                       const HttpResponse* answer) const {
  Reading reading{.sending = "Email sending (SendGrid): " + meta.RecipientEmail};
  // No error is set here; Send fills in the transfer's own.
  if (!answer) return reading;
  auto reply = record::ParseJsonOrDiscarded(answer->body);
  // A 200 is not enough: a reply whose message is "error" is a refusal too. For a body with
  // message "error" and errors ["bad key"], the reason becomes the JSON text of that list; without
  // "errors" it is the whole body.
  bool refused = reply.is_object() && reply.value("message", "") == "error";
  if (answer->status == 200 && !refused) return reading;
  std::string why = answer->body;
  if (reply.is_object() && reply.contains("errors")) why = record::DumpJson(reply["errors"]);
  reading.error = Refused("SendGrid", *answer, why);
  return reading;
}

}  // namespace orv::emaildriver
