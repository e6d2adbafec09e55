#include <fmt/format.h>

#include "emaildriver/backends.hpp"
#include "emaildriver/log.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::emaildriver {

Status MandrillEmailBackend::Init(const EmailSettings* settings) {
  enabled_ = false;
  if (!settings) return Fail("MandrillEmailBackend requires a configuration map");
  auto key = Setting(*settings, "ClientKey");
  if (!key) return Fail("No Mandrill client key defined, emails will fail");
  client_key_ = *key;
  if (auto base = Setting(*settings, "BaseURL"); base && !base->empty()) base_url_ = *base;
  enabled_ = true;
  return Ok();
}

Status MandrillEmailBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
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
  nlohmann::json body = {
      {"key", client_key_},
      {"message",
       {{"html", *html},
        {"text", *text},
        {"subject", meta.Subject},
        {"from_email", meta.FromEmail},
        {"from_name", meta.FromName},
        {"to", nlohmann::json::array({{{"email", meta.RecipientEmail}, {"name", meta.RecipientName}, {"type", "to"}}})}}},
  };
  platform::curl::HttpRequest req;
  req.method = "POST";
  req.url = base_url_ + (base_url_.ends_with("/") ? "" : "/") + "messages/send.json";
  req.timeout = timeout_;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto resp = platform::curl::Perform(req);
  std::string results;
  Error err;
  if (!resp) {
    err = resp.error();
  } else if (resp->status > 399) {
    auto answer = nlohmann::json::parse(resp->body, nullptr, false);
    if (answer.is_object() && answer.contains("message")) {
      err = Error(fmt::format("{}: {}", answer.value("name", "Error"), answer.value("message", "")));
    } else {
      err = Error(fmt::format("Mandrill answered status {}: {}", resp->status, resp->body));
    }
  } else {
    return Ok();
  }
  Log().Error("Mandrill error: " + err.message);
  Log().Error("Responses: " + results);
  return std::unexpected(err);
}

}  // namespace orv::emaildriver
