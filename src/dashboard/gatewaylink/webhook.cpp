/*
 * Posts an event as JSON to one URL. FireWebhook hands the event and target to the shared webhook
 * outbox; there Fire encodes the body, has BuildRequest check the target and set the limits,
 * performs the request and logs either the error or the start of the answer. No outcome is
 * returned to the caller, so the log is where a failure shows.
 */
#include "dashboard/gatewaylink/webhook.hpp"

#include "dashboard/gatewaylink/outbox.hpp"
#include "lib/log/excerpt.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

orv::log::Entry WebhookLog() { return orv::log::Shared().WithField("prefix", "webhooks"); }

}  // namespace

Result<platform::curl::HttpRequest> WebHookHandler::BuildRequest(std::string body,
                                                                 std::string_view target) const {
  if (auto checked = platform::curl::CheckWebUrl(target); !checked) {
    WebhookLog().Error("Failed to create request object: " + checked.error().message);
    return std::unexpected(checked.error());
  }
  platform::curl::HttpRequest request;
  request.method = "POST";
  request.url = std::string(target);
  request.headers = {{"User-Agent", std::string(kWebhookUserAgent)}};
  // No Content-Type: libcurl would label the JSON body a form.
  request.removed_headers = {"Content-Type"};
  request.body = std::move(body);
  request.connect_timeout = kWebhookConnectTimeout;
  request.timeout = kWebhookTimeout;
  // The answer is only logged: its beginning is enough.
  request.max_body = platform::curl::kUnreadBodyKept;
  // A longer answer is cut rather than failing the request, and body_cut tells the excerpt about
  // it.
  request.over_limit = platform::curl::BodyOverLimit::kCut;
  return request;
}

std::string WebHookHandler::CreateBody(const WebhookMeta& value) const {
  return record::ToJson(value);
}

void WebHookHandler::Fire(const WebhookMeta& value, std::string_view target) const {
  WebhookLog().Warning("FIRING EVENT!");
  auto request = BuildRequest(CreateBody(value), target);
  // BuildRequest has already logged the reason.
  if (!request) return;
  auto response = platform::curl::Perform(*request);
  if (!response) {
    WebhookLog().Error("Webhook request failed: " + response.error().message);
    return;
  }
  WebhookLog().Warning(orv::log::Excerpt(response->body, response->body_cut));
}

void FireWebhook(WebhookMeta value, std::string target) {
  // The task owns both values because it can run after this function returns. With a full queue,
  // Submit logs and drops it.
  WebhookOutbox().Submit([value = std::move(value), target = std::move(target)] {
    WebHookHandler{}.Fire(value, target);
  });
}

void WaitForWebhooks() { WebhookOutbox().WaitIdle(); }

}  // namespace orv::dashboard::gatewaylink
