/*
 * Checks a portal password against its schema and turns the findings into texts, either as a list
 * or as one joined refusal.
 */
#include "dashboard/portal/api/portal_password.hpp"

#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/web/input_helpers.hpp"

namespace orv::dashboard::portal::api {

PasswordCheck CheckPortalPassword(std::string_view password) {
  auto check = web::ValidatePassword(password, kPortalPasswordSchema);
  PasswordCheck out{.valid = check.valid};
  for (auto text : web::ErrorTexts(check.errors)) {
    // Each pass cuts the 7 characters of "(root):" and searches again, so repeated marks go too; a
    // space after the mark stays.
    for (auto at = text.find("(root):"); at != std::string::npos; at = text.find("(root):")) {
      text.erase(at, 7);
    }
    out.errors.push_back(std::move(text));
  }
  return out;
}

std::optional<std::string> PasswordSchemaRefusal(std::string_view password) {
  auto check = CheckPortalPassword(password);
  if (check.valid) return std::nullopt;
  std::string joined;
  for (const auto& e : check.errors) {
    if (!joined.empty()) joined += ", ";
    joined += e;
  }
  // May be empty, since a failed check can come without findings: callers must test the optional,
  // not the text.
  return joined;
}

}  // namespace orv::dashboard::portal::api
