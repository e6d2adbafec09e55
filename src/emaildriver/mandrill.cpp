/*
 * Sends through Mandrill's JSON interface, with the client key inside the request body instead of
 * a header. Init stores that key and the optional base URL, Request wraps the message around them,
 * and Read reports a refusal from the status, using the service's own error name and text where
 * the reply has them.
 */
#include <fmt/format.h>

#include "emaildriver/backends.hpp"
#include "lib/record/json_text.hpp"

namespace orv::emaildriver {

Status MandrillEmailBackend::Init(const EmailSettings* settings) {
  return Configure(
      settings, {{"ClientKey", &client_key_, "No Mandrill client key defined, emails will fail"}},
      &base_url_);
}

platform::curl::HttpRequest MandrillEmailBackend::Request(const EmailMeta& meta,
                                                          const Bodies& bodies) const {
  // Every inner pair starts with a string, so nlohmann reads the braces as one object. The
  // explicit array call below then makes "to" a list holding that one object.
  nlohmann::json recipient = {
      {"email", meta.RecipientEmail}, {"name", meta.RecipientName}, {"type", "to"}};
  return JsonPost(JoinUrl(base_url_, "messages/send.json"),
                  {
                      {"key", client_key_},
                      {"message",
                       {{"html", bodies.html},
                        {"text", bodies.text},
                        {"subject", meta.Subject},
                        {"from_email", meta.FromEmail},
                        {"from_name", meta.FromName},
                        {"to", nlohmann::json::array({recipient})}}},
                  });
}

HttpServiceBackend::Reading MandrillEmailBackend::Read(const EmailMeta&,
                                                       const HttpResponse* answer) const {
  // A refused message has no per-recipient results to log.
  Reading reading{.response = "Responses: "};
  // Any status up to 399 is taken as acceptance and the body is not examined. A 500 with name
  // "ValidationError" and message "bad" gives the error "ValidationError: bad"; without a name it
  // would be "Error: bad".
  if (answer && answer->status > 399) {
    auto reply = record::ParseJsonOrDiscarded(answer->body);
    if (reply.is_object() && reply.contains("message")) {
      reading.error =
          Error(fmt::format("{}: {}", reply.value("name", "Error"), reply.value("message", "")));
    } else {
      // A body that is not JSON, or has no "message", is quoted as the reason together with the
      // status.
      reading.error = Refused("Mandrill", *answer, answer->body);
    }
  }
  return reading;
}

}  // namespace orv::emaildriver
