/*
 * Passes a changed API definition on to its organisation. The registered listener looks up the
 * organisation's settings, builds one payload from the definition and hands the same payload to
 * whichever of mail and webhook is configured.
 */
#include "dashboard/gatewaylink/api_event_listener.hpp"

#include <fmt/format.h>

#include "dashboard/gatewaylink/event_listeners.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/services/event_emitter.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

constexpr std::string_view kApiChangeTemplate = "APIChangeNotification";

}  // namespace

void RegisterApiEventListener(services::EventEmitter& emitter) {
  emitter.OnTyped<apis::ApiDefinition, std::string>(std::string(kApiEvent), HandleApiEvent);
}

void HandleApiEvent(const apis::ApiDefinition& api, const std::string& type) {
  const std::string& org_id = api.APIDefinition.OrgID;
  // Empty when the API has no organisation id, the organisation cannot be loaded or it has no
  // entry for this event; the definition is then not even encoded.
  auto settings = GetEventConfigForOrg(org_id, kApiEvent);
  if (!settings) return;
  // The JSON text is parsed back into a value so that it nests as an object under the payload's
  // data. If parsing fails, the notice still goes out with a default Json value.
  auto definition = record::ParseJson(api.MarshalJSON());
  const WebhookMeta data{fmt::format("{}.{}", kApiEvent, type),
                         definition ? std::move(*definition) : record::Json()};
  if (!settings->Email.empty()) {
    SendEmail(data, "admin", settings->Email,
              fmt::format("API '{}' modified, event: {}", api.APIDefinition.Name, type), org_id,
              kApiChangeTemplate);
  }
  if (!settings->Webhook.empty()) FireWebhook(data, settings->Webhook);
}

}  // namespace orv::dashboard::gatewaylink
