#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::emaildriver {
namespace {

std::string Rfc1123Z() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string HmacSha256Base64(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &mac_len);
  std::string out(4 * ((mac_len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(mac_len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string QuotedMailbox(const std::string& name, const std::string& email) {
  return fmt::format("\"{}\" <{}>", name, email);
}

}  // namespace

Status AmazonSESEmailBackend::Init(const EmailSettings* settings) {
  enabled_ = false;
  if (!settings) return Fail("AmazonSESEmailBackend requires a configuration map");
  auto endpoint = Setting(*settings, "Endpoint");
  if (!endpoint) return Fail("No Amazon SES endpoint defined, emails will fail");
  endpoint_ = *endpoint;
  auto key_id = Setting(*settings, "AccessKeyId");
  if (!key_id) return Fail("No Amazon SES access key ID defined, emails will fail");
  access_key_id_ = *key_id;
  auto secret = Setting(*settings, "SecretAccessKey");
  if (!secret) return Fail("No Amazon SES secret access key defined, emails will fail");
  secret_access_key_ = *secret;
  enabled_ = true;
  return Ok();
}

Status AmazonSESEmailBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
                                   const OrvTemplateName& text_template, const OrvTemplateName& html_template,
                                   std::string_view, std::string_view styles) {
  if (!enabled_) {
    Log().Warning(kNotSetUpWarning);
    return Fail("Amazon SES email driver not initialised correctly");
  }
  auto html = RenderHtmlBody(html_template, data, styles);
  if (!html) {
    Log().Error("HTML Template error: " + html.error().message);
    return std::unexpected(html.error());
  }
  auto text = RenderTextBody(text_template, data);
  if (!text) {
    Log().Error("HTML Template error: " + text.error().message);
    return std::unexpected(text.error());
  }
  std::vector<platform::curl::Header> fields = {
      {"AWSAccessKeyId", access_key_id_},
      {"Action", "SendEmail"},
      {"Destination.ToAddresses.member.1", QuotedMailbox(meta.RecipientName, meta.RecipientEmail)},
      {"Message.Body.Html.Data", *html},
      {"Message.Body.Text.Data", *text},
      {"Message.Subject.Data", meta.Subject},
      {"Source", QuotedMailbox(meta.FromName, meta.FromEmail)},
  };
  std::string date = Rfc1123Z();
  platform::curl::HttpRequest req;
  req.method = "POST";
  req.url = endpoint_;
  req.body = platform::curl::FormEncode(fields);
  req.timeout = timeout_;
  req.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Date", date},
      {"X-Amzn-Authorization",
       fmt::format("AWS3-HTTPS AWSAccessKeyId={}, Algorithm=HmacSHA256, Signature={}", access_key_id_,
                   HmacSha256Base64(secret_access_key_, date))},
  };
  auto resp = platform::curl::Perform(req);
  Log().Info("Email sending (AmazonSES)");
  if (!resp) {
    Log().Error("Amazon SES error: " + resp.error().message);
    Log().Error("Response: ");
    return std::unexpected(resp.error());
  }
  if (resp->status != 200) {
    auto err = Error(fmt::format("Amazon SES answered status {}: {}", resp->status, resp->body));
    Log().Error("Amazon SES error: " + err.message);
    Log().Error("Response: " + resp->body);
    return std::unexpected(err);
  }
  return Ok();
}

}  // namespace orv::emaildriver
