#pragma once
// Authentication and authorisation of management-API callers, and the ownership check of the
// objects a request names.
#include <functional>
#include <string_view>

#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
using web::APIContext;

// Finds the caller's session by token, checks that the user is active and that the
// permission table lets the user's rights make this request, renews a dashboard session's
// lifetime (an access-key session has none) and sets ctx.Session.
void APIAuthorisationRequired(APIContext& ctx, const router::Next& next);

// With ownership on: the API, policy and developer named by the path ("apiId", "policyId",
// "developerId") must be the caller's to act on. The developer is checked whenever its id is
// present, also beside a key id.
void VerifyRequestOwnership(APIContext& ctx, const router::Next& next);

// What an owner check of a stored object reports.
struct OwnershipVerdict {
  bool found = false;
  Status owned;  // an error tells why the user may not act on it
};

// The owner checks, installed at start by the subsystems that hold the objects, each its own:
// SetOwnershipChecks replaces the checks it is given and keeps the others. A check that is not
// installed refuses every request that names such an object.
struct OwnershipChecks {
  // Whether the user may act on the API (User::IsAPIOwner with the stored definition).
  std::function<Status(const users::User& user, std::string_view api_id)> api;
  std::function<OwnershipVerdict(const users::User& user, std::string_view policy_id)> policy;
  std::function<OwnershipVerdict(const users::User& user, std::string_view developer_id)> developer;
};
void SetOwnershipChecks(OwnershipChecks checks);
// Removes every installed check (tests).
void ResetOwnershipChecks();

// The installed API owner check for handlers that name APIs in their queries or answers
// (always none with ownership off or for an administrator); an error when no check is
// installed and the user is neither.
Status CheckAPIOwner(const users::User& user, std::string_view api_id);

}  // namespace orv::dashboard::access
