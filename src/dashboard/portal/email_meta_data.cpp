#include "dashboard/portal/email_meta_data.hpp"

#include "config/global.hpp"
#include "dashboard/portal/db_handler.hpp"

namespace orv::dashboard::portal {
namespace {

struct PortalMailOptions {
  std::string MailFromName;
  std::string MailFromEmail;
  record::Json EmailCopy;
};
ORV_RECORD(PortalMailOptions, (MailFromName, "mail_from_name"), (MailFromEmail, "mail_from_email"),
           (EmailCopy, "email_copy"));

// The part of a portal configuration that names the sender.
struct PortalMailSettings {
  PortalMailOptions MailOptions;
};
ORV_RECORD(PortalMailSettings, (MailOptions, "mail_options"));

}  // namespace

EmailMetaData GetEmailMetaData(std::string_view org_id) {
  auto conf = config::Global();
  EmailMetaData meta{.FromEmail = conf->EmailBackend.DefaultFromEmail,
                     .FromName = conf->EmailBackend.DefaultFromName};
  SearchParams search;
  search.Set("org_id", std::string(org_id));
  auto doc = detail::FindOneStored(kPortalConfigurationsCollection, search);
  if (!doc) return meta;
  PortalMailSettings settings;
  if (!users::LoadRecord(*doc, settings)) return meta;
  const PortalMailOptions& mail = settings.MailOptions;
  if (!mail.MailFromName.empty()) meta.FromName = mail.MailFromName;
  if (!mail.MailFromEmail.empty()) meta.FromEmail = mail.MailFromEmail;
  meta.EmailCopy = mail.EmailCopy;
  return meta;
}

}  // namespace orv::dashboard::portal
