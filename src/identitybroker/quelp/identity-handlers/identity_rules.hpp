#pragma once
// How the identity handler derives names, keys and groups from a signed-in identity.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/quelp/provider_user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::identityhandlers {

using ModuleName = std::string;
inline constexpr std::string_view kDashboardModule = "dashboard";
inline constexpr std::string_view kPortalModule = "portal";
inline constexpr std::string_view kActionDoesNotExist = "action does not exist";

// "dashboard" or "portal" for the two log-in actions, else "action does not exist".
Result<ModuleName> mapActionToModule(std::string_view action);

// A developer's SSO key: user id, "@", provider, ".com".
std::string SSOKey(std::string_view user_id, std::string_view provider);
// The identity cache's key of the last token issued to the user under the profile.
std::string TokenReferenceKey(std::string_view profile_id, const quelp::ProviderUser& user);

// An address of the identity's own for identities without one: "sso-", the user id (letters
// and digits kept, every other byte as "_" and two hex digits), "@", the provider name in
// lower case and ".invalid". Distinct identities never share it.
std::string PlaceholderEmail(std::string_view user_id, std::string_view provider);

// The claim named by `custom_field` when it is a non-empty text, else the user's e-mail,
// else the placeholder address.
std::string ChooseEmail(const quelp::ProviderUser& user, std::string_view custom_field);
// "First Last", or the one that is set, or the e-mail.
std::string DisplayName(const quelp::ProviderUser& user, std::string_view email);

// Group names from a claim: an array's text elements in order, or a text split at every
// single blank. Any other value gives none.
std::vector<std::string> groupsStringer(const record::Json& claim);

// The user group of the last mapped name of the claim, else `default_group`.
std::string GetGroupId(const quelp::ProviderUser& user, std::string_view custom_group_field,
                       std::string_view default_group,
                       const std::map<std::string, std::string>& mapping);

}  // namespace orv::identitybroker::identityhandlers
