/*
 * Sends mail through Amazon SES as a signed form post. Init fills the endpoint and the two
 * credentials, Request builds the post from them and the rendered bodies, and Read turns the
 * service's answer into log text and, on refusal, an error.
 */
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "emaildriver/backends.hpp"
#include "emaildriver/mime.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/excerpt.hpp"

namespace orv::emaildriver {
namespace {

// Encodes the raw digest bytes, not a hex form, using the length HMAC reports: 32 bytes for
// SHA-256, so 44 Base64 characters.
std::string HmacSha256Base64(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &mac_len);
  return base64::StdEncode(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
}

std::string QuotedMailbox(const std::string& name, const std::string& email) {
  return fmt::format("\"{}\" <{}>", name, email);
}

}  // namespace

Status AmazonSESEmailBackend::Init(const EmailSettings* settings) {
  // The order matters: the first absent key decides the error, so settings with only AccessKeyId
  // report the missing endpoint.
  return Configure(
      settings,
      {{"Endpoint", &endpoint_, "No Amazon SES endpoint defined, emails will fail"},
       {"AccessKeyId", &access_key_id_, "No Amazon SES access key ID defined, emails will fail"},
       {"SecretAccessKey", &secret_access_key_,
        "No Amazon SES secret access key defined, emails will fail"}});
}

platform::curl::HttpRequest AmazonSESEmailBackend::Request(const EmailMeta& meta,
                                                           const Bodies& bodies) const {
  auto request = FormPost(endpoint_, {
                                         {"AWSAccessKeyId", access_key_id_},
                                         {"Action", "SendEmail"},
                                         {"Destination.ToAddresses.member.1",
                                          QuotedMailbox(meta.RecipientName, meta.RecipientEmail)},
                                         {"Message.Body.Html.Data", bodies.html},
                                         {"Message.Body.Text.Data", bodies.text},
                                         {"Message.Subject.Data", meta.Subject},
                                         {"Source", QuotedMailbox(meta.FromName, meta.FromEmail)},
                                     });
  // The date is taken once because the same text is both sent and signed; a second DateHeader()
  // call could fall in the next second and the signature would no longer match the header.
  std::string date = DateHeader();
  request.headers.emplace_back("Date", date);
  request.headers.emplace_back(
      "X-Amzn-Authorization",
      fmt::format("AWS3-HTTPS AWSAccessKeyId={}, Algorithm=HmacSHA256, Signature={}",
                  access_key_id_, HmacSha256Base64(secret_access_key_, date)));
  return request;
}

HttpServiceBackend::Reading AmazonSESEmailBackend::Read(const EmailMeta&,
                                                        const HttpResponse* answer) const {
  // A null answer leaves the response text empty after its label and sets no error here. With an
  // answer, any status but 200 is a refusal, 202 included.
  Reading reading{
      .sending = "Email sending (AmazonSES)",
      .response = "Response: " + (answer ? orv::log::Excerpt(answer->body) : std::string())};
  if (answer && answer->status != 200) {
    reading.error = Refused("Amazon SES", *answer, answer->body);
  }
  return reading;
}

}  // namespace orv::emaildriver
