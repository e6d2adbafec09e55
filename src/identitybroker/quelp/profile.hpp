#pragma once
// A broker profile: one way of signing in, the identity action that follows and where the
// browser goes afterwards. Its binary form is its JSON text.
#include <map>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::quelp {

// The identity action run after a sign-in.
using Action = std::string;
inline constexpr std::string_view kGenerateOrLoginUserProfile = "GenerateOrLoginUserProfile";
inline constexpr std::string_view kGenerateOrLoginDeveloperProfile =
    "GenerateOrLoginDeveloperProfile";
inline constexpr std::string_view kGenerateOAuthTokenForClient = "GenerateOAuthTokenForClient";
inline constexpr std::string_view kGenerateTemporaryAuthToken = "GenerateTemporaryAuthToken";

// How a provider meets the browser.
using ProviderType = std::string;
inline constexpr std::string_view kRedirectProvider = "redirect";
inline constexpr std::string_view kPassthroughProvider = "passthrough";

// Stored in lower case, shown capitalised.
struct ProfileConstraint {
  std::string Domain;
  std::string Group;
};
ORV_RECORD(ProfileConstraint, (Domain, "Domain", Bson("domain")), (Group, "Group", Bson("group")));

struct Profile {
  std::string ID;
  std::string Name;
  std::string OrgID;
  Action ActionType;
  std::string MatchedPolicyID;
  ProviderType Type;
  std::string ProviderName;
  std::string CustomEmailField;
  std::string CustomUserIDField;
  record::Json ProviderConfig;
  record::Json IdentityHandlerConfig;
  ProfileConstraint ProviderConstraints;
  std::string ReturnURL;
  std::string DefaultUserGroupID;
  std::string CustomUserGroupField;
  std::map<std::string, std::string> UserGroupMapping;

  std::string MarshalBinary() const;
  Status UnmarshalBinary(std::string_view data);
};
ORV_RECORD(Profile, (ID, "ID"), (Name, "Name"), (OrgID, "OrgID"), (ActionType, "ActionType"),
           (MatchedPolicyID, "MatchedPolicyID"), (Type, "Type"), (ProviderName, "ProviderName"),
           (CustomEmailField, "CustomEmailField"), (CustomUserIDField, "CustomUserIDField"),
           (ProviderConfig, "ProviderConfig"), (IdentityHandlerConfig, "IdentityHandlerConfig"),
           (ProviderConstraints, "ProviderConstraints"), (ReturnURL, "ReturnURL"),
           (DefaultUserGroupID, "DefaultUserGroupID"),
           (CustomUserGroupField, "CustomUserGroupField"), (UserGroupMapping, "UserGroupMapping"));

}  // namespace orv::identitybroker::quelp
