#pragma once
// Who the e-mails of an organisation come from: the "mail_options" of its portal
// configuration, each empty member standing in for the email_backend default.
#include <string>
#include <string_view>

#include "dashboard/portal/portal_config.hpp"

namespace orv::dashboard::portal {

struct EmailMetaData {
  std::string FromEmail;
  std::string FromName;
  // Which e-mail kinds use the organisation's own texts, and those texts; every kind off when
  // the organisation has no portal configuration.
  EmailCopyOptions EmailCopy;
};

// Never fails: without a readable portal configuration the configured defaults are given.
EmailMetaData GetEmailMetaData(std::string_view org_id);

}  // namespace orv::dashboard::portal
