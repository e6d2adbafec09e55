#pragma once
// An organisation's portal configuration ("portal_configurations", one per organisation): the
// sign-up and key-request forms, approval, redirects, log-in switches and the sender and texts
// of the portal e-mails. The same record is a catalogue entry's own configuration.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/stored.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kPortalConfigurationsCollection = "portal_configurations";

// The organisation's own text of one kind of portal e-mail.
struct EmailConfigMeta {
  bool Enabled = false;  // the texts below are used; a non-empty subject replaces the built-in one
  std::string EmailSubject;
  std::string EmailBody;
  std::string EmailSignoff;
  bool HideTokenData = false;
};
ORV_RECORD(EmailConfigMeta, (Enabled, "enabled"), (EmailSubject, "subject"), (EmailBody, "body"),
           (EmailSignoff, "sign_off"), (HideTokenData, "hide_token_data"));

struct EmailCopyOptions {
  EmailConfigMeta WelcomeEmail;
  EmailConfigMeta APIKeyEmail;  // the three approval e-mails
  EmailConfigMeta ResetPasswordEmail;
};
ORV_RECORD(EmailCopyOptions, (WelcomeEmail, "welcome_email"), (APIKeyEmail, "key_email"),
           (ResetPasswordEmail, "reset_password_email"));

struct MailOptions {
  std::string MailFromName;
  std::string MailFromEmail;
  EmailCopyOptions EmailCopy;
};
ORV_RECORD(MailOptions, (MailFromName, "mail_from_name"), (MailFromEmail, "mail_from_email"),
           (EmailCopy, "email_copy"));

struct PortalModelPortalConfig {
  ObjectId Id;
  std::string OrgID;
  std::vector<std::string> SignUpFields;
  std::vector<std::string> KeyRequestFields;
  bool RequireKeyApproval = false;
  bool RedirectOnKeyRequest = false;
  std::string RedirectTo;
  bool EnableMultiSelection = false;
  bool DisableLogin = false;
  bool DisableSignup = false;
  bool DisableAutoLogin = false;
  bool CatalogueLoginOnly = false;
  std::int64_t OAuthUsageLimit = 0;  // in an entry's config: most OAuth clients per developer
  std::string Email;                 // told of every key request of the organisation
  portal::MailOptions MailOptions;
  bool Override = false;  // in an entry's config: its request settings replace the portal's
  bool HashKeys = false;  // not a setting: the server's hash_keys, set for each portal page

  static PortalModelPortalConfig New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kPortalConfigurationsCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgID; }
  void SetOrgId(std::string org_id) { OrgID = std::move(org_id); }
  // "Email is invalid" when `email` is set and no acceptable address.
  Status validate() const;
};
ORV_RECORD(PortalModelPortalConfig, (Id, "id", Bson("_id") | BsonOmitEmpty()), (OrgID, "org_id"),
           (SignUpFields, "signup_fields"), (KeyRequestFields, "key_request_fields"),
           (RequireKeyApproval, "require_key_approval"),
           (RedirectOnKeyRequest, "redirect_on_key_request"), (RedirectTo, "redirect_to"),
           (EnableMultiSelection, "enable_multi_selection"), (DisableLogin, "disable_login"),
           (DisableSignup, "disable_signup"), (DisableAutoLogin, "disable_auto_login"),
           (CatalogueLoginOnly, "catalogue_login_only"), (OAuthUsageLimit, "oauth_usage_limit"),
           (Email, "email"), (MailOptions, "mail_options"), (Override, "override"),
           (HashKeys, "HashKeys", Bson("hashkeys")));

}  // namespace orv::dashboard::portal
