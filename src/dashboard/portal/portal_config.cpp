/*
 * Runs the shared document address check on Email; no other field is checked.
 */
#include "dashboard/portal/portal_config.hpp"

#include "dashboard/portal/email_check.hpp"

namespace orv::dashboard::portal {

Status PortalModelPortalConfig::validate() const { return CheckDocumentEmail(Email); }

}  // namespace orv::dashboard::portal
