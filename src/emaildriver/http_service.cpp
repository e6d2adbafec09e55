/*
 * Runs the shared course of an HTTP mail backend, leaving two gaps that a derived class fills
 * through the virtual calls Request and Read. Configure must succeed first: it sets enabled_,
 * which Send tests before rendering anything. Send then passes both rendered bodies to Request,
 * performs the exchange and lets Read turn the answer into log lines and an optional error. The
 * free functions at the end build the requests and URLs that derived backends return from Request.
 */
#include "emaildriver/http_service.hpp"

#include <fmt/format.h>

#include "emaildriver/log.hpp"
#include "emaildriver/settings_util.hpp"
#include "emaildriver/templates.hpp"
#include "lib/log/excerpt.hpp"
#include "lib/record/json_text.hpp"

namespace orv::emaildriver {

namespace curl = platform::curl;

// A key counts as missing when it is absent from the map; a present but empty value is accepted
// and stored. When a later key is missing, the values already stored stay in the backend, but
// enabled_ remains false, so Send refuses to use them.
Status HttpServiceBackend::Configure(const EmailSettings* settings,
                                     std::initializer_list<RequiredKey> keys,
                                     std::string* base_url) {
  enabled_ = false;
  if (!settings) return Fail(fmt::format("{} requires a configuration map", texts_.name));
  for (const auto& required : keys) {
    auto value = Setting(*settings, required.key);
    if (!value) return Fail(required.missing);
    *required.into = *value;
  }
  // An absent or empty "BaseURL" leaves the target string untouched, so whatever the backend held
  // there before the call stays in force.
  if (auto base = Setting(*settings, "BaseURL"); base_url && base && !base->empty()) {
    *base_url = *base;
  }
  enabled_ = true;
  return Ok();
}

Status HttpServiceBackend::Send(const EmailMeta& meta, const nlohmann::json& data,
                                const OrvTemplateName& text_template,
                                const OrvTemplateName& html_template, std::string_view,
                                std::string_view styles) {
  if (!enabled_) {
    Log().Warning(kNotSetUpWarning);
    return Fail(std::string(texts_.not_set_up));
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
  // The bodies are moved into the temporary, so html and text must not be read after this line.
  curl::HttpRequest request = Request(meta, {.html = std::move(*html), .text = std::move(*text)});
  request.timeout = timeout_;
  auto answer = curl::Perform(request);
  // Read runs even when the transfer failed, because its `sending` line is to be logged in that
  // case too. The transfer's own error then replaces whatever Read put in `error`.
  Reading reading = Read(meta, answer ? &*answer : nullptr);
  if (!answer) reading.error = answer.error();
  if (reading.sending) Log().Info(*reading.sending);
  if (!reading.error) return Ok();
  // Both may hold the mail service's answer: only its beginning is logged.
  Log().Error(std::string(texts_.error_log) + orv::log::Excerpt(reading.error->message));
  // Reached after a failure only, so a Read may fill `response` unconditionally without adding log
  // lines to successful sends.
  if (reading.response) Log().Error(orv::log::Excerpt(*reading.response));
  return std::unexpected(*reading.error);
}

Error HttpServiceBackend::Refused(std::string_view service, const curl::HttpResponse& answer,
                                  std::string_view why) {
  return Error(
      fmt::format("{} answered status {}: {}", service, answer.status, orv::log::Excerpt(why)));
}

curl::HttpRequest FormPost(std::string url, const std::vector<curl::Header>& fields) {
  return {.method = "POST",
          .url = std::move(url),
          .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
          .body = curl::FormEncode(fields)};
}

// Without the replace handler nlohmann's dump throws on invalid UTF-8, and one bad byte in a name
// or body would end the send with an exception. The indent of -1 gives compact output.
curl::HttpRequest JsonPost(std::string url, const nlohmann::json& body) {
  return {.method = "POST",
          .url = std::move(url),
          .headers = {{"Content-Type", "application/json"}},
          .body = record::DumpJson(body, -1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// For example, base "host/v3//" and path "messages" give "host/v3/messages". Slashes at the start
// of `path` are not removed, so callers pass it without one.
std::string JoinUrl(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/{}", base, path);
}

}  // namespace orv::emaildriver
