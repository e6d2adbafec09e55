#pragma once
// Sends an event to a web address as the rendered body template, at most once per
// "event_timeout" for the same method, target and body (a checksum kept in the store under
// "webhook.cache."). The checksum is kept after every attempt, delivered or not, so a
// failing target is not sent the same body again within the timeout either.
#include <memory>
#include <optional>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/storage/handler.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::gatewaylib::events {

inline constexpr std::string_view kWebhookCachePrefix = "webhook.cache.";
inline constexpr std::string_view kWebhookUserAgent = "Orv-Hookshot";

class WebHookHandler : public OrvEventHandler {
 public:
  // The store of sent checksums; null: a store with the prefix "webhook.cache." over the
  // process's shared Redis connection.
  explicit WebHookHandler(std::shared_ptr<storage::Handler> store = nullptr);

  Status Init(const Json& conf) override;
  void HandleEvent(const EventMessage& message) override;

  // The parts HandleEvent is made of.
  std::string CreateBody(const EventMessage& message) const;
  platform::curl::HttpRequest BuildRequest(const std::string& body) const;
  std::string Checksum(const std::string& body) const;
  bool WasHookFired(const std::string& checksum) const;
  void SetHookFired(const std::string& checksum) const;

  const config::WebHookHandlerConf& conf() const { return conf_; }
  const std::string& content_type() const { return content_type_; }

 private:
  config::WebHookHandlerConf conf_;
  std::optional<platform::gotemplate::TemplateSet> template_;
  std::shared_ptr<storage::Handler> store_;
  std::string content_type_;
};

// Upper-cased; GET, PUT, POST, PATCH and DELETE are kept, anything else is GET (logged).
std::string WebhookRequestMethod(std::string_view method);

}  // namespace orv::gatewaylib::events
