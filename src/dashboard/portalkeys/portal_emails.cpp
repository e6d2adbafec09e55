/*
 * Composes the portal's mails to developers and passes them on for sending. Each public function
 * takes the same path: LetterTo reads the organisation's sender and texts, Subject picks the
 * subject line, a JSON object is filled for the template, and the result goes either to
 * SubmitEmail or to SendNow. LetterTo leaves the subject unset, so a caller has to fill it in
 * before sending.
 */
#include "dashboard/portalkeys/portal_emails.hpp"

#include <fmt/format.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/email_meta_data.hpp"
#include "dashboard/portal/meta_backend.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portalkeys {
namespace {

using record::Json;

auto PortalEmailLog() { return orv::log::Get().WithField("prefix", "portal-email"); }

// The built-in subject unless the organisation switched its own text on and gave a subject.
std::string Subject(std::string_view built_in, const portal::EmailConfigMeta& copy) {
  // Both conditions count: a text that is switched on but has no subject still gets the built-in
  // one, and a subject given while the text is off is ignored.
  if (copy.Enabled && !copy.EmailSubject.empty()) return copy.EmailSubject;
  return std::string(built_in);
}

// Envelope and texts travel together because both come from one read of the organisation's mail
// settings. The texts for all kinds of mail are kept, and the caller picks the one it needs.
struct Letter {
  emaildriver::EmailMeta envelope;
  portal::EmailCopyOptions copy;
};

// To the developer, from the organisation's sender.
Letter LetterTo(const portal::PortalDeveloper& developer) {
  auto sender = portal::GetEmailMetaData(developer.OrgId);
  // Name is one of the developer's free fields and may be absent; the recipient name is then empty
  // and the mail still goes out.
  auto name = developer.Fields.find("Name");
  return {.envelope = {.RecipientEmail = developer.Email,
                       .RecipientName = name == developer.Fields.end() ? "" : name->second,
                       .FromEmail = sender.FromEmail,
                       .FromName = sender.FromName},
          .copy = sender.EmailCopy};
}

// The developer's own members (its JSON form: no password hash, no client secret) and the
// mail's further fields beside them.
Json DeveloperData(const portal::PortalDeveloper& developer) {
  // Returns an object by value, so callers add their own keys to it. Assigning a key that the
  // developer's JSON already has replaces that member.
  return record::ToJsonValue(developer);
}

// Sends before returning, so the caller waits for the mail backend. A failure ends in the log with
// the template's name and the error message, but without the data, which can hold keys and
// passwords.
void SendNow(const emaildriver::EmailMeta& envelope, const Json& data, std::string_view name,
             std::string_view org_id) {
  if (auto sent = portal::MetaBackend{}.Send(envelope, data, name, name, org_id); !sent) {
    PortalEmailLog()
        .WithField("template", std::string(name))
        .WithError(sent.error().message)
        .Error("Could not send e-mail");
  }
}

Json CatalogueList(const std::vector<APIDescription>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(record::ToJsonValue(entry));
  return list;
}

void AddCatalogues(Json& data, const std::vector<APIDescription>& entries) {
  data["Catalogues"] = CatalogueList(entries);
  // Holds the first entry alone, beside the full list. With no entries the key is left out
  // altogether, while "Catalogues" is still present as an empty array.
  if (!entries.empty()) data["CatalogueDescription"] = record::ToJsonValue(entries.front());
}

}  // namespace

void NotifySignup(const portal::PortalDeveloper& developer) {
  Letter letter = LetterTo(developer);
  letter.envelope.Subject = Subject("Your portal registration", letter.copy.WelcomeEmail);
  Json data = DeveloperData(developer);
  data["EmailCopy"] = record::ToJsonValue(letter.copy.WelcomeEmail);
  // Envelope and data are moved into the call, so neither may be used after this point.
  gatewaylink::SubmitEmail(std::move(letter.envelope), std::move(data),
                           std::string(kWelcomeTemplate), developer.OrgId);
}

void HandlePortalPasswordResetEvent(const portal::PortalDeveloper& developer,
                                    const std::string& token, const PortalURLOf& portal_url) {
  if (token.empty()) return;
  users::OrganisationDocument org;
  // The whole document is needed, not just its id, because portal_url works out the address from
  // it.
  if (!org.GetById(developer.OrgId)) {
    PortalEmailLog().Error(fmt::format("Org not found: {}", developer.OrgId));
    return;
  }
  const std::string link = fmt::format("{}/password_reset?reset_token={}", portal_url(org), token);
  Letter letter = LetterTo(developer);
  letter.envelope.Subject = Subject("Password reset", letter.copy.ResetPasswordEmail);
  // Unlike the other mails, this one does not start from the developer's JSON; the link sits
  // nested under "Data", as "ResetUrl".
  Json data = {{"Event", "password_reset_event"}, {"Data", {{"ResetUrl", link}}}};
  gatewaylink::SubmitEmail(std::move(letter.envelope), std::move(data),
                           std::string(kPortalPasswordResetTemplate), developer.OrgId);
}

void NotifyUserByEmailOfKeyRequestSuccess(const portal::PortalDeveloper& developer,
                                          std::string_view key_id, std::string_view hmac_secret,
                                          const KeyRequest* request) {
  // Stays empty when there is no request; the mail is then sent without a catalogue description.
  std::vector<APIDescription> catalogues;
  if (request) {
    for (const auto& policy_id : request->ApplyPolicies) {
      if (auto entry = portal::GetCatalogueEntryForPolicy(policy_id, developer.OrgId)) {
        catalogues.push_back(std::move(*entry));
        continue;
      }
      // No catalogue entry covers this policy, so the policy itself is read for a name to show.
      keys::Policy policy;
      if (!portal::PortalDBHandler{}.GetById(policy_id, policy)) {
        PortalEmailLog().Error(fmt::format("Could not retrieve policy ({})", policy_id));
        // Gives up on the whole mail, even when earlier policies were found. Nothing has been sent
        // at this point.
        return;
      }
      // Only the name is known here; the entry's other fields keep their defaults.
      catalogues.push_back(APIDescription{.Name = policy.Name});
    }
  }
  Letter letter = LetterTo(developer);
  letter.envelope.Subject = Subject("Your API Key", letter.copy.APIKeyEmail);
  Json data = DeveloperData(developer);
  data["Key"] = std::string(key_id);
  data["HmacSecret"] = std::string(hmac_secret);
  AddCatalogues(data, catalogues);
  data["EmailCopy"] = record::ToJsonValue(letter.copy.APIKeyEmail);
  SendNow(letter.envelope, data, kKeyApprovedTemplate, developer.OrgId);
}

void NotifyUserByEmailOfKeyRequestSuccessBasicAuth(const portal::PortalDeveloper& developer,
                                                   std::string_view password,
                                                   std::string_view key_id) {
  // The key id of a basic-auth key holds the organisation's id, which the developer does not type.
  // For organisation "5e9d" and key id "5e9dbob" the user name becomes "bob"; a key id without the
  // organisation's id is used whole.
  std::string user_name(key_id);
  if (auto at = user_name.find(developer.OrgId);
      !developer.OrgId.empty() && at != std::string::npos) {
    user_name.erase(at, developer.OrgId.size());
  }
  Letter letter = LetterTo(developer);
  letter.envelope.Subject = Subject("Your Username and Password", letter.copy.APIKeyEmail);
  Json data = DeveloperData(developer);
  data["Password"] = std::string(password);
  data["Username"] = user_name;
  data["EmailCopy"] = record::ToJsonValue(letter.copy.APIKeyEmail);
  SendNow(letter.envelope, data, kBasicAuthApprovedTemplate, developer.OrgId);
}

void NotifyUserByEmailOfOauthKeyRequestSuccess(const keys::OAuthClient& client,
                                               const portal::PortalDeveloper& developer,
                                               const KeyRequest* request) {
  std::vector<APIDescription> catalogues;
  if (request) {
    for (const auto& policy_id : request->ApplyPolicies) {
      // A policy without a catalogue entry is passed over with no look into the policy store, so
      // the list may be shorter than the request's policies, or empty, and the mail still goes
      // out.
      if (auto entry = portal::GetCatalogueEntryForPolicy(policy_id, developer.OrgId)) {
        catalogues.push_back(std::move(*entry));
      }
    }
  }
  Letter letter = LetterTo(developer);
  letter.envelope.Subject = Subject("Your OAuth client", letter.copy.APIKeyEmail);
  Json data = DeveloperData(developer);
  data["OauthClientID"] = client.ClientID;
  data["OauthClientSecret"] = client.ClientSecret;
  AddCatalogues(data, catalogues);
  data["EmailCopy"] = record::ToJsonValue(letter.copy.APIKeyEmail);
  SendNow(letter.envelope, data, kOAuthClientApprovedTemplate, developer.OrgId);
}

}  // namespace orv::dashboard::portalkeys
