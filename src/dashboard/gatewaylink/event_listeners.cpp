/*
 * Turns key and token events into developer and organisation mails, webhooks and key-space notices
 * for the gateways. Each handler builds the full data for the gateways and a masked or reduced
 * copy for mail and webhooks; the two must not be swapped. The organisation's settings select its
 * channels, and both token handlers read them under the key event's name. Revoking all tokens also
 * emits a single-token event per token, which comes back through the listener registered here.
 */
#include "dashboard/gatewaylink/event_listeners.hpp"

#include <fmt/format.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry EventListenersLog() { return log::Shared().WithField("prefix", "events"); }

constexpr std::string_view kKeyChangeTemplate = "KeyChangeNotification";
constexpr std::string_view kRevokeAllTemplate = "RevokeAllTokensNotification";
constexpr std::size_t kVisibleKeyEnd = 5;

// The developer's address, when the developer can be loaded.
std::optional<std::string> DeveloperEmail(std::string_view dev_id) {
  portal::PortalDeveloper developer;
  if (!developer.GetById(dev_id)) return std::nullopt;
  return developer.Email;
}

// Shared by the plain and hashed key events, which differ in the event name, the "hashed" mark and
// the logging of a failed developer lookup. The developer's mail and the gateway notice come
// before the settings are read, so they do not depend on them.
void KeyEvent(const KeyEventArgs& args, std::string_view event, bool hashed) {
  record::Json data = {{"Key", args.key}, {"Org", args.orgID}};
  // Both marks are present only when they apply, as the text "1"; a reader has to test for the
  // member, not for a false value.
  if (hashed) data["hashed"] = "1";
  if (args.suppressResetKey == "1") data["suppressReset"] = "1";
  const std::string event_name = fmt::format("{}.{}", event, args.eventType);

  // A copy, because the gateways need the real key from data to act on the change, while mail and
  // webhook get the masked one.
  record::Json shown = data;
  shown["Key"] = MaskKey(args.key);
  const WebhookMeta outside{event_name, shown};
  const std::string subject = fmt::format("Key Event: {} {}", MaskKey(args.key), args.eventType);

  if (!args.devID.empty()) {
    if (auto email = DeveloperEmail(args.devID)) {
      SendEmail(outside, "API Consumer", *email, subject, args.orgID, kKeyChangeTemplate);
    } else if (hashed) {
      EventListenersLog().Error(fmt::format("Error searching developer having key: {}", args.key));
    }
  }
  // The gateways learn of every key change, whatever the organisation chose.
  MainNotifier().NotifyKeySpace(event_name, data);

  auto settings = GetEventConfigForOrg(args.orgID, event);
  if (!settings) return;
  if (!settings->Email.empty()) {
    SendEmail(outside, "Admin", settings->Email, subject, args.orgID, kKeyChangeTemplate);
  }
  if (!settings->Webhook.empty()) FireWebhook(outside, settings->Webhook);
}

}  // namespace

std::optional<users::EventConfig> GetEventConfigForOrg(std::string_view org_id,
                                                       std::string_view event) {
  // Every way of having no settings gives the same empty result: no organisation id, an
  // organisation that cannot be loaded, or no entry for the event. Callers take it as nothing
  // chosen.
  if (org_id.empty()) return std::nullopt;
  users::OrganisationDocument org;
  if (!org.GetById(org_id)) return std::nullopt;
  auto it = org.Events.find(std::string(event));
  if (it == org.Events.end()) return std::nullopt;
  return it->second;
}

std::string MaskKey(std::string_view key) {
  // This check must come first, since the subtraction below is unsigned and would wrap for a
  // shorter key. With 12 characters, "abcdefghijkl" becomes 7 stars and "hijkl".
  if (key.size() <= kVisibleKeyEnd) return std::string(key);
  return std::string(key.size() - kVisibleKeyEnd, '*') +
         std::string(key.substr(key.size() - kVisibleKeyEnd));
}

void RegisterKeyAndTokenListeners(services::EventEmitter& emitter) {
  emitter.OnTyped<KeyEventArgs>(std::string(kKeyEvent), HandleKeyEvent);
  emitter.OnTyped<KeyEventArgs>(std::string(kHashedKeyEvent), HandleHashedKeyEvent);
  emitter.OnTyped<RevokeTokenArgs>(std::string(kRevokeTokenEvent), HandleRevokeTokenEvent);
  emitter.OnTyped<RevokeAllTokenArgs>(std::string(kRevokeAllTokensEvent),
                                      HandleRevokeAllTokensEvent);
}

void HandleKeyEvent(const KeyEventArgs& args) { KeyEvent(args, kKeyEvent, false); }

void HandleHashedKeyEvent(const KeyEventArgs& args) { KeyEvent(args, kHashedKeyEvent, true); }

// Sends no mail. Unlike a key change, a revoked token reaches the gateways only when the
// organisation has key event settings with Redis on.
void HandleRevokeTokenEvent(const RevokeTokenArgs& args) {
  record::Json data = {{"Token", args.token},
                       {"Org", args.orgID},
                       {"TokenTypeHint", args.tokenTypeHint},
                       {"ApiID", args.apiID},
                       {"ClientID", args.clientId},
                       {"Hashed", args.hashed ? "true" : "false"}};
  auto settings = GetEventConfigForOrg(args.orgID, kKeyEvent);
  if (!settings) return;
  if (!settings->Webhook.empty()) {
    // Only the webhook's copy is masked; the gateway notice below carries the token itself, which
    // they need to identify it.
    record::Json shown = data;
    shown["Token"] = MaskKey(args.token);
    FireWebhook({std::string(kRevokeTokenEvent), shown}, settings->Webhook);
  }
  if (settings->Redis) MainNotifier().NotifyKeySpace(kRevokeTokenEvent, data);
}

void HandleRevokeAllTokensEvent(const RevokeAllTokenArgs& args) {
  const std::string subject = fmt::format("Revoke all tokens: {}", args.tokenTypeHint);
  EventListenersLog().Debug("transmit changes for revoke all tokens");
  record::Json data = {{"TokenTypeHint", args.tokenTypeHint},
                       {"Org", args.orgID},
                       {"ClientID", args.clientId},
                       {"ClientSecret", args.clientSecret},
                       {"ApiID", args.apiID}};
  record::Json shown = data;
  // The client secret is left out of mails and webhooks and stays only in the data for the
  // gateways.
  shown.erase("ClientSecret");
  const WebhookMeta outside{std::string(kRevokeAllTokensEvent), shown};

  // Comes before the settings are read, so the developer is told even when the organisation has
  // chosen nothing.
  if (!args.devID.empty()) {
    if (auto email = DeveloperEmail(args.devID)) {
      SendEmail(outside, "API Consumer", *email, subject, args.orgID, kRevokeAllTemplate);
    }
  }
  auto settings = GetEventConfigForOrg(args.orgID, kKeyEvent);
  if (!settings) return;
  if (!settings->Email.empty()) {
    SendEmail(outside, "Admin", settings->Email, subject, args.orgID, kRevokeAllTemplate);
  }
  if (!settings->Webhook.empty()) FireWebhook(outside, settings->Webhook);
  // Ends the single-token events below as well as the gateway notice, so without Redis the webhook
  // hears of the revocation once, not per token.
  if (!settings->Redis) return;
  MainNotifier().NotifyKeySpace(kRevokeAllTokensEvent, data);
  for (const auto& token : args.tokens) {
    // Each event goes through HandleRevokeTokenEvent, which reads the settings again and calls the
    // webhook itself: with a webhook set, 3 tokens make 1 + 3 = 4 webhook calls. The tokens are
    // marked as hashed, and the type hint is not passed on.
    services::Emitter().Emit(kRevokeTokenEvent, RevokeTokenArgs{.token = token.Token,
                                                                .orgID = args.orgID,
                                                                .apiID = args.apiID,
                                                                .clientId = args.clientId,
                                                                .devID = args.devID,
                                                                .hashed = true});
  }
}

}  // namespace orv::dashboard::gatewaylink
