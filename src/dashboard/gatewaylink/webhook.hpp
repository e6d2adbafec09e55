#pragma once
// Organisation webhooks: the event's JSON body posted once to the URL the organisation named,
// with the user agent "Orv-Dash-Hookshot". The answer is logged whatever its status; nothing
// is retried and nothing reaches the event that caused it.
#include <chrono>
#include <string>
#include <string_view>

#include "dashboard/gatewaylink/notification.hpp"
#include "lib/errors/error.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::string_view kWebhookUserAgent = "Orv-Dash-Hookshot";
// A target that accepts the connection and never answers holds a sender no longer than this.
inline constexpr std::chrono::seconds kWebhookConnectTimeout{5};
inline constexpr std::chrono::seconds kWebhookTimeout{15};

struct WebHookHandler {
  // A POST of `body` to `target`; only http and https targets with a host are built.
  Result<platform::curl::HttpRequest> BuildRequest(std::string body, std::string_view target) const;
  std::string CreateBody(const WebhookMeta& value) const;
  // Sends one webhook and logs the outcome; runs on the caller's thread.
  void Fire(const WebhookMeta& value, std::string_view target) const;
};

// Fire on the webhook outbox; the caller does not wait.
void FireWebhook(WebhookMeta value, std::string target);
// Returns once every webhook started so far has been sent or has failed.
void WaitForWebhooks();

}  // namespace orv::dashboard::gatewaylink
