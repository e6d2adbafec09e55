// A node's report of a key that crossed a quota threshold, and the e-mail to the key's alias.
#include "config/global.hpp"
#include "dashboard/gatewaylink/api/node_api.hpp"
#include "dashboard/gatewaylink/outbox.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/portal/email_meta_data.hpp"
#include "dashboard/services/email_handler.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink::api {
namespace {

constexpr std::string_view kQuotaTemplate = "APIKeyQuotaTrigger";
constexpr std::string_view kQuotaSubject = "API Quota notification";
constexpr std::size_t kShownKeyCharacters = 5;

orv::log::Entry NodeQuotaLog() {
  return orv::log::Shared().WithField("prefix", "node-api");
}

// Filled from the node's request and later encoded again as the mail template's data, so a changed
// JSON name alters both what nodes must send and what the template can read.
struct RequestData {
  std::string OrgID;
  std::string Key;
  std::int64_t UsagePercentage = 0;
};
ORV_RECORD(RequestData, (OrgID, "org_id"), (Key, "key"), (UsagePercentage, "usage_percentage"));

void SendQuotaMail(RequestData report, std::string alias, std::string org_id) {
  // The job owns its report, alias and organisation id because it may run after the request that
  // queued it has ended. It is mutable so that it can mask the key in place.
  MailOutbox().Submit(
      [report = std::move(report), alias = std::move(alias), org_id = std::move(org_id)]() mutable {
        auto sender = portal::GetEmailMetaData(org_id);
        emaildriver::EmailMeta envelope{.RecipientEmail = alias,
                                        .RecipientName = "",
                                        .FromEmail = sender.FromEmail,
                                        .FromName = sender.FromName,
                                        .Subject = std::string(kQuotaSubject)};
        // Masking has to come before the report is encoded for the template. With HashKeys on, the
        // key goes into the mail as the node reported it.
        if (!config::Global()->HashKeys) report.Key = MaskQuotaKey(report.Key);
        auto backend = services::EmailHandler();
        if (!backend) return;
        (void)backend->Send(envelope, record::ToJsonValue(report), std::string(kQuotaTemplate),
                            std::string(kQuotaTemplate), org_id, "");
      });
}

}  // namespace

std::string MaskQuotaKey(std::string_view key) {
  // The length check also keeps the unsigned subtraction below from wrapping. A key of 6
  // characters gives 6 - 5 = 1 star, then its last 5.
  if (key.size() <= kShownKeyCharacters) return std::string(key.size(), '*');
  return std::string(key.size() - kShownKeyCharacters, '*') +
         std::string(key.substr(key.size() - kShownKeyCharacters));
}

void KeyQuotaNotification(OrvClientContext& ctx) {
  RequestData report;
  if (auto decoded = record::FromJson(ctx.Request().body, report); !decoded) {
    NodeQuotaLog().WithError(decoded.error().message).Error("Could not decode request body");
    return HandleNodeError(ctx, "Invalid request body", 400);
  }
  auto session = keys::Orv().GetKeyDetail({.KeyID = report.Key, .OrgID = report.OrgID});
  if (!session.ok()) {
    NodeQuotaLog()
        .WithField("org_id", report.OrgID)
        .Error("could not retrieve key information from the gateway");
    return HandleNodeError(ctx, "could not retrieve key information", 400);
  }
  std::string nonce = NextNonce(ctx);
  // A key without an alias has no address to write to; the node still gets its success answer.
  if (!session.value.Alias.empty()) {
    // The report is moved away here, so nothing after this may read it. The mail uses the
    // organisation found with the key, not the one the node named.
    SendQuotaMail(std::move(report), session.value.Alias, session.value.OrgID);
  }
  HandleNodeResponse(ctx, "{}", nonce);
}

}  // namespace orv::dashboard::gatewaylink::api
