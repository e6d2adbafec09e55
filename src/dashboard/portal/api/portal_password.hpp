#pragma once
// The portal's password policy: the deployment's schema file for developer passwords.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::dashboard::portal::api {

// The schema's findings on the password, each without "(root):"; empty when it passes.
// A schema that cannot be read refuses every password with no findings.
struct PasswordCheck {
  bool valid = false;
  std::vector<std::string> errors;
};
PasswordCheck CheckPortalPassword(std::string_view password);

// The findings joined with ", " when the password fails the schema; none when it passes.
std::optional<std::string> PasswordSchemaRefusal(std::string_view password);

}  // namespace orv::dashboard::portal::api
