/*
 * Starts from the configured default sender and lays the organisation's own mail options over it.
 */
#include "dashboard/portal/email_meta_data.hpp"

#include "config/global.hpp"
#include "dashboard/portal/db_handler.hpp"

namespace orv::dashboard::portal {

EmailMetaData GetEmailMetaData(std::string_view org_id) {
  auto conf = config::Global();
  EmailMetaData meta{.FromEmail = conf->EmailBackend.DefaultFromEmail,
                     .FromName = conf->EmailBackend.DefaultFromName};
  PortalModelPortalConfig portal;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, portal)) {
    return meta;
  }
  const MailOptions& mail = portal.MailOptions;
  // Name and address are replaced separately, so an organisation that sets only an address keeps
  // the default name.
  if (!mail.MailFromName.empty()) meta.FromName = mail.MailFromName;
  if (!mail.MailFromEmail.empty()) meta.FromEmail = mail.MailFromEmail;
  meta.EmailCopy = mail.EmailCopy;
  return meta;
}

}  // namespace orv::dashboard::portal
