/*
 * Turns one key request event into a webhook body and a set of mails, and hooks the portal's two
 * listeners to the emitter. The webhook body is built first from a copy without the secret, then
 * the catalogue supplies both the API names for the mails and further recipients. Mails go out
 * from the widest audience to the developer, and the webhook is fired last.
 */
#include "dashboard/portalkeys/listeners.hpp"

#include <fmt/format.h>

#include <set>

#include "config/global.hpp"
#include "dashboard/gatewaylink/event_listeners.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;

auto ListenerLog() { return orv::log::Get().WithField("prefix", "events"); }

}  // namespace

void HandleKeyRequestEvent(const KeyRequest& request, const std::string& type) {
  const std::string event = fmt::format("{}.{}", kKeyRequestEvent, type);
  // What leaves the server never holds the JWT secret the developer gave.
  portal::KeyRequestRecord outside = request;
  // Only the copy is cleared; the caller's request keeps its secret. This must come before
  // ToJsonValue below, which fixes what the webhook will carry.
  outside.JWTSecret.clear();
  const gatewaylink::WebhookMeta webhook{event, record::ToJsonValue(outside)};

  ApiCatalogue catalogue;
  if (!portal::PortalDBHandler{}.GetOneBySearchParam({{"org_id", request.OrgId}}, catalogue)) {
    ListenerLog().Error("Couldn't retrieve api catalogue during key request event");
    // Leaving here skips the webhook as well as the mails. A stored catalogue without entries is
    // enough to go on.
    return;
  }
  std::vector<std::optional<APIDescription>> entries;
  Json apis = Json::object();
  for (const auto& policy_id : request.ApplyPolicies) {
    auto entry = catalogue.APIDescriptionByPolicy(policy_id);
    // Keyed by name, so two entries of the same name show once, with the later one's AuthType.
    if (entry) apis[entry->Name] = entry->AuthType;
    entries.push_back(std::move(entry));
  }
  const gatewaylink::WebhookMeta mail_data{event,
                                           Json{{"Id", request.Id.Valid() ? request.Id.Hex() : ""},
                                                {"APIs", apis},
                                                {"DevID", request.ByUser}}};
  const std::string subject = fmt::format("Key Request Event: {}", type);
  auto mail = [&](const std::string& address, std::string_view name) {
    gatewaylink::SendEmail(mail_data, name, address, subject, request.OrgId,
                           kKeyRequestEventTemplate);
  };

  // Looked up without the type, so one setting covers "key_request_event.submitted" and
  // "key_request_event.rejected" alike.
  auto settings = gatewaylink::GetEventConfigForOrg(request.OrgId, kKeyRequestEvent);
  if (settings && !settings->Email.empty()) mail(settings->Email, "Admin");

  auto portal_config = KeyRequestHelper{}.GetPortalIfExists(request.OrgId);
  if (portal_config && !portal_config->Email.empty()) mail(portal_config->Email, "Portal Admin");

  std::set<std::string> mailed;
  for (const auto& entry : entries) {
    if (!entry || entry->Config.Email.empty()) continue;
    // insert reports false for an address already in the set, so two entries sharing one address
    // cause one mail.
    if (mailed.insert(entry->Config.Email).second) mail(entry->Config.Email, "API Catalogue Admin");
  }

  const bool waits_for_approval =
      type == "submitted" && portal_config && portal_config->RequireKeyApproval;
  // An "approved" event writes nothing to the developer here; the approval mail with the
  // credentials does that.
  if (waits_for_approval || type == "rejected") {
    portal::PortalDeveloper developer;
    if (developer.GetById(request.ByUser)) mail(developer.Email, "API Consumer");
  }

  if (settings && !settings->Webhook.empty()) gatewaylink::FireWebhook(webhook, settings->Webhook);
}

void RegisterPortalListeners(services::EventEmitter& emitter, PortalURLOf portal_url) {
  emitter.OnTyped<KeyRequest, std::string>(std::string(kKeyRequestEvent), HandleKeyRequestEvent);
  emitter.OnTyped<portal::PortalDeveloper, std::string>(
      std::string(gatewaylink::kPortalPasswordResetEvent),
      [portal_url = std::move(portal_url)](const portal::PortalDeveloper& developer,
                                           const std::string& token) {
        HandlePortalPasswordResetEvent(developer, token, portal_url);
      });
}

}  // namespace orv::dashboard::portalkeys
