/*
 * Passes an empty address or one for which NormalizeEmail gives a non-empty form, and refuses the
 * rest as an invalid argument.
 */
#include "dashboard/portal/email_check.hpp"

#include "lib/emailaddr/normalize.hpp"

namespace orv::dashboard::portal {

Status CheckDocumentEmail(std::string_view email) {
  if (email.empty() || !emailaddr::NormalizeEmail(email).empty()) return Ok();
  return Fail(std::string(kEmailIsInvalid), ErrorKind::kInvalidArgument);
}

}  // namespace orv::dashboard::portal
