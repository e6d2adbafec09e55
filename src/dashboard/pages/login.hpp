#pragma once
// POST /login: the dashboard's own sign-in form.
//
// A person whose address has accounts in several organisations first gets a page to choose
// one. That page never carries the password back: the handler keeps a short-lived, single-use
// token in Redis bound to the address and to the accounts whose password was just verified,
// and the choice posts the token with the chosen organisation instead.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::pages {

using web::Context;

// How long an organisation-choice token lives, in seconds.
inline constexpr std::int64_t kOrgChoiceLifetime = 300;

// The form field that carries the organisation-choice token.
inline constexpr std::string_view kOrgChoiceField = "org_choice";

// Verifies the form's credentials, opens a session and sets the session cookie; answers itself.
void LoginHandler(Context& ctx);

// The accounts an organisation-choice token was issued for.
struct OrgChoice {
  std::string Email;
  std::vector<std::string> UserIds;
};

// Stores a new token for the choice and returns it.
Result<std::string> IssueOrgChoice(const OrgChoice& choice);
// Takes the token's choice: succeeds at most once per token, and never after its lifetime.
Result<OrgChoice> RedeemOrgChoice(std::string_view token);

}  // namespace orv::dashboard::pages
