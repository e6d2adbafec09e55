/*
 * Turns a signed-in identity and profile settings into the module name, e-mail, display name,
 * group and keys that the handler uses. The functions work from their arguments alone and keep no
 * state, so their call order does not matter. Configured claim fields are looked up through one
 * helper, and a lookup that finds nothing falls back to the user's own data or a default.
 */
#include "identitybroker/quelp/identity-handlers/identity_rules.hpp"

#include <fmt/format.h>

#include <cctype>

#include "identitybroker/quelp/profile.hpp"

namespace orv::identitybroker::identityhandlers {
namespace {

// An empty field name, raw data that is no object, a missing member and a JSON null all give
// nullptr, so callers handle one case of absence. The pointer refers into `user`, which must
// outlive it.
const record::Json* Claim(const quelp::ProviderUser& user, std::string_view name) {
  if (name.empty() || !user.RawData.is_object()) return nullptr;
  auto it = user.RawData.find(name);
  if (it == user.RawData.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<ModuleName> mapActionToModule(std::string_view action) {
  if (action == quelp::kGenerateOrLoginUserProfile) return ModuleName(kDashboardModule);
  if (action == quelp::kGenerateOrLoginDeveloperProfile) return ModuleName(kPortalModule);
  return Fail(std::string(kActionDoesNotExist), ErrorKind::kInvalidArgument);
}

std::string SSOKey(std::string_view user_id, std::string_view provider) {
  return std::string(user_id) + "@" + std::string(provider) + ".com";
}

std::string TokenReferenceKey(std::string_view profile_id, const quelp::ProviderUser& user) {
  return std::string(profile_id) + "-" + SSOKey(user.UserID, user.Provider);
}

std::string PlaceholderEmail(std::string_view user_id, std::string_view provider) {
  std::string out = "sso-";
  // Bytes are read as unsigned because std::isalnum is undefined for negative values. "_" is
  // escaped too, as "_5f", so an underscore in the id cannot pass for an escape.
  for (unsigned char c : user_id) {
    if (std::isalnum(c))
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("_{:02x}", c);
  }
  out.push_back('@');
  for (unsigned char c : provider) out.push_back(static_cast<char>(std::tolower(c)));
  return out + ".invalid";
}

std::string ChooseEmail(const quelp::ProviderUser& user, std::string_view custom_field) {
  if (const auto* claim = Claim(user, custom_field); claim && claim->is_string()) {
    if (auto text = claim->get<std::string>(); !text.empty()) return text;
  }
  if (!user.Email.empty()) return user.Email;
  return PlaceholderEmail(user.UserID, user.Provider);
}

std::string DisplayName(const quelp::ProviderUser& user, std::string_view email) {
  if (!user.FirstName.empty() && !user.LastName.empty())
    return user.FirstName + " " + user.LastName;
  if (!user.FirstName.empty()) return user.FirstName;
  if (!user.LastName.empty()) return user.LastName;
  return std::string(email);
}

std::vector<std::string> groupsStringer(const record::Json& claim) {
  std::vector<std::string> names;
  if (claim.is_array()) {
    for (const auto& item : claim)
      if (item.is_string()) names.push_back(item.get<std::string>());
  } else if (claim.is_string()) {
    std::string_view text = claim.get_ref<const std::string&>();
    for (std::size_t start = 0;;) {
      auto blank = text.find(' ', start);
      // For the last piece `blank` is npos, and substr cuts the huge length to the end of the
      // text. "a b" gives "a" from 0 to 1, then "b" from 2.
      names.emplace_back(text.substr(start, blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }
  }
  return names;
}

std::string GetGroupId(const quelp::ProviderUser& user, std::string_view custom_group_field,
                       std::string_view default_group,
                       const std::map<std::string, std::string>& mapping) {
  std::string group(default_group);
  const auto* claim = Claim(user, custom_group_field);
  if (!claim) return group;
  for (const auto& name : groupsStringer(*claim)) {
    // There is no break, so a later mapped name replaces an earlier one; unmapped names change
    // nothing.
    if (auto it = mapping.find(name); it != mapping.end()) group = it->second;
  }
  return group;
}

}  // namespace orv::identitybroker::identityhandlers
