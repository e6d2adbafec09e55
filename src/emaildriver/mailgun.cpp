#include <fmt/format.h>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::emaildriver {

Status MailgunEmailBackend::Init(const EmailSettings* settings) {
  enabled_ = false;
  if (!settings) return Fail("MailgunEmailBackend requires a configuration map");
  auto domain = Setting(*settings, "Domain");
  if (!domain) return Fail("No Mailgun domain defined, emails will fail");
  domain_ = *domain;
  auto private_key = Setting(*settings, "PrivateKey");
  if (!private_key) return Fail("No Mailgun private client key defined, emails will fail");
  private_key_ = *private_key;
  auto public_key = Setting(*settings, "PublicKey");
  if (!public_key) return Fail("No Mailgun public client key defined, emails will fail");
  public_key_ = *public_key;
  if (auto base = Setting(*settings, "BaseURL"); base && !base->empty()) base_url_ = *base;
  enabled_ = true;
  return Ok();
}

Status MailgunEmailBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
                                 const OrvTemplateName& text_template, const OrvTemplateName& html_template,
                                 std::string_view, std::string_view styles) {
  if (!enabled_) {
    Log().Warning(kNotSetUpWarning);
    return Fail("Driver not initialised correctly");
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
  platform::curl::HttpRequest req;
  req.method = "POST";
  std::string base = base_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  req.url = base + "/" + domain_ + "/messages";
  req.basic_user = "api";
  req.basic_password = private_key_;
  req.timeout = timeout_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = platform::curl::FormEncode({
      {"from", fmt::format("{} <{}>", meta.FromName, meta.FromEmail)},
      {"to", fmt::format("{} <{}>", meta.RecipientName, meta.RecipientEmail)},
      {"subject", meta.Subject},
      {"text", *text},
      {"html", *html},
  });
  auto resp = platform::curl::Perform(req);
  std::string id, message;
  if (resp) {
    auto answer = nlohmann::json::parse(resp->body, nullptr, false);
    if (answer.is_object()) {
      id = answer.value("id", "");
      message = answer.value("message", "");
    }
  }
  Log().Info("Email sending (MailGun): " + id);
  Error err;
  if (!resp) {
    err = resp.error();
  } else if (resp->status != 200) {
    err = Error(fmt::format("Mailgun answered status {}: {}", resp->status, message.empty() ? resp->body : message));
  } else {
    return Ok();
  }
  Log().Error("Mailgun API error: " + err.message);
  Log().Error("Response: " + message);
  return std::unexpected(err);
}

}  // namespace orv::emaildriver
