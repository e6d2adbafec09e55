#pragma once
// The ownership rule on stored API definitions: the user's organisation, then the owner lists
// (with ownership on and for users who are not administrators).
#include <string_view>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// With `api` null the definition is loaded by the user's organisation and `api_id`; failing
// that: "could not retrieve detail of apiID (<id>) in org (<org>)".
Status IsAPIOwner(const users::User& user, std::string_view api_id, const ApiDefinition* api);

// The rule on a reduced list entry.
Status IsAPIOwnerSmall(const users::User& user, const SmallAPIDefinition& api);

// The check of the request chain (VerifyRequestOwnership) and of handlers that name APIs:
// IsAPIOwner with the definition loaded by GetApiByID.
Status CheckApiOwnerByID(const users::User& user, std::string_view api_id);

}  // namespace orv::dashboard::apis
