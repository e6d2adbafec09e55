#pragma once
// The portal's template sets, parsed once at start from files under home_dir:
//   portal/email_templates/*.html  the HTML e-mails, with the portal's template functions
//   portal/email_templates/*.txt   the plain-text e-mails, without functions
// both handed to the e-mail driver (emaildriver::PortalEmailTemplatesHTML / ...TXT).
//
//   if (auto st = SetupPortalTemplates(conf->HomeDir); !st) ...  // the start ends
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

// A pattern that matches no file or a file that does not parse fails with a message naming
// the file; nothing is installed then.
Status SetupPortalTemplates(std::string_view home_dir);

}  // namespace orv::dashboard::portal
