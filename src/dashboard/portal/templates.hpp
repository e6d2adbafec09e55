#pragma once
// The portal's template sets, parsed once at start from files under home_dir:
//   portal/templates/*.html        the portal pages, with the portal's functions
//   portal/email_templates/*.html  the HTML e-mails, with the portal's functions
//   portal/email_templates/*.txt   the plain-text e-mails, without functions
// The pages are held here (PortalTemplates); the e-mails are handed to the e-mail driver
// (emaildriver::PortalEmailTemplatesHTML / ...TXT).
//
//   if (auto st = SetupPortalTemplates(conf->HomeDir); !st) ...  // the start ends
//   auto html = PortalTemplates()->Execute("portalPage", data);
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::dashboard::portal {

// A pattern that matches no file or a file that does not parse fails with a message naming
// the file; nothing is installed then.
Status SetupPortalTemplates(std::string_view home_dir);

// The portal's page templates; an empty set until SetupPortalTemplates succeeded.
std::shared_ptr<const platform::gotemplate::TemplateSet> PortalTemplates();

}  // namespace orv::dashboard::portal
