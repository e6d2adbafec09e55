#pragma once
// Who the e-mails of an organisation come from: the "mail_options" of its portal
// configuration, each empty member standing in for the email_backend default.
#include <string>
#include <string_view>

#include "lib/record/json.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kPortalConfigurationsCollection = "portal_configurations";

struct EmailMetaData {
  std::string FromEmail;
  std::string FromName;
  // The portal configuration's "email_copy" settings (which e-mail kinds are sent, with what
  // text); null when the organisation has no portal configuration.
  record::Json EmailCopy;
};

// Never fails: without a readable portal configuration the configured defaults are given.
EmailMetaData GetEmailMetaData(std::string_view org_id);

}  // namespace orv::dashboard::portal
