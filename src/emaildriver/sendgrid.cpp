#include <fmt/format.h>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::emaildriver {

Status SendGridEmailBackend::Init(const EmailSettings* settings) {
  enabled_ = false;
  if (!settings) return Fail("SendGridEmailBackend requires a configuration map");
  auto key = Setting(*settings, "ClientKey");
  if (!key) return Fail("No SendGrid client key defined, emails will fail");
  client_key_ = *key;
  if (auto base = Setting(*settings, "BaseURL"); base && !base->empty()) base_url_ = *base;
  enabled_ = true;
  return Ok();
}

Status SendGridEmailBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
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
  std::vector<platform::curl::Header> fields = {
      {"to[]", meta.RecipientEmail}, {"toname[]", meta.RecipientName}, {"subject", meta.Subject},
      {"text", *text},               {"html", *html},                  {"from", meta.FromEmail},
  };
  if (!meta.FromName.empty()) fields.emplace_back("fromname", meta.FromName);
  platform::curl::HttpRequest req;
  req.method = "POST";
  std::string base = base_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  req.url = base + "/api/mail.send.json";
  req.timeout = timeout_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", "Bearer " + client_key_}};
  req.body = platform::curl::FormEncode(fields);
  auto resp = platform::curl::Perform(req);
  Log().Info("Email sending (SendGrid): " + meta.RecipientEmail);
  Error err;
  if (!resp) {
    err = resp.error();
  } else {
    auto answer = nlohmann::json::parse(resp->body, nullptr, false);
    bool refused = answer.is_object() && answer.value("message", "") == "error";
    if (resp->status == 200 && !refused) return Ok();
    std::string why = resp->body;
    if (answer.is_object() && answer.contains("errors")) why = answer["errors"].dump();
    err = Error(fmt::format("SendGrid answered status {}: {}", resp->status, why));
  }
  Log().Error("SendGrid API error: " + err.message);
  return std::unexpected(err);
}

}  // namespace orv::emaildriver
