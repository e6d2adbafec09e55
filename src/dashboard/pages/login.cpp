/*
 * Signs a dashboard user in from the posted form and manages the one-time token that carries a
 * user through the choice between organisations. LoginHandler checks the CSRF token, looks up the
 * accounts for the name, checks the failure limit and takes the first active account whose
 * password is right and not expired. That account gets a password reset page, an organisation
 * choice page, or a session cookie and a redirect to "/". After a choice page the form is posted
 * again with the token from IssueOrgChoice, and redeeming it replaces the password check.
 */
#include "dashboard/pages/login.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "config/global.hpp"
#include "dashboard/access/last_login.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/pages/org_names.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "platform/csrf/csrf.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::dashboard::pages {

namespace http = platform::http;
using access::CheckLoginFailureLimit;
using access::IsLoginFailureLimited;
using access::LoginScope;
using access::RecordUserLastLogin;
using access::UserSessions;
using web::PlainTextError;

// Kept in Redis as JSON between the two posts: the name as typed and the ids of the accounts that
// may be chosen.
ORV_RECORD(OrgChoice, (Email, "email"), (UserIds, "user_ids"));

namespace {

using users::User;

log::Entry LoginLog() { return log::Shared().WithField("prefix", "dashboard"); }

// The answer when a sign-in's session or choice could not be stored (the reason is logged).
constexpr std::string_view kSessionNotCreated = "Could not sign in, please try again later";

std::string ChoiceKey(std::string_view token) { return "org-choice-" + std::string(token); }
// A key of its own, because the claim count has to outlive the deletion of the choice itself.
std::string OrgChoiceClaimKey(std::string_view token) {
  return "org-choice-claim-" + std::string(token);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Whole days since the password was set, truncated toward zero.
std::int64_t PasswordAgeDays(const User& user) {
  using Hours = std::chrono::duration<double, std::ratio<3600>>;
  auto age = std::chrono::duration_cast<Hours>(std::chrono::system_clock::now() -
                                               user.PasswordUpdated.TimePoint());
  // 47 hours give 1 and 48 give 2, so with a lifetime of 2 the password expires at exactly 48
  // hours.
  return static_cast<std::int64_t>(std::trunc(age.count() / 24.0));
}

// Milliseconds since the epoch rounded to the nearest whole hour, halves up.
std::int64_t RoundToHour(std::int64_t millis) {
  constexpr std::int64_t kHour = 3600 * 1000;
  auto shifted = millis + kHour / 2;
  // The result counts hours: 5,400,000 ms (1.5 h) gives 2 and one millisecond less gives 1.
  // Division truncates toward zero, so negative values are moved first to round down: -1,800,001
  // gives -1.
  return (shifted >= 0 ? shifted / kHour : (shifted - kHour + 1) / kHour);
}

bool PasswordSetAtCreation(const User& user) {
  // The creation time comes from the user's Id. Both times are compared as rounded hours, so 10:31
  // and 11:29 count as the same, both being 11.
  return RoundToHour(user.Id.UnixSeconds() * 1000) ==
         RoundToHour(user.PasswordUpdated.UnixMillis());
}

void SetSessionCookie(http::Response& response, std::string_view token) {
  http::SetCookie(response, access::DashboardSessionCookie(token));
}

void Redirect(http::Response& response) { response.WriteHeader(302); }

// The organisation-choice page: the signed-in account's organisation first, then the others
// of the address. Only accounts whose password was verified now are bound to the token.
void AnswerOrgChoice(http::Response& response, const User& chosen, std::string_view user_name,
                     std::string_view password, const std::vector<User>& candidates,
                     std::string_view csrf_token) {
  LoginLog().Warn("User found in multiple organisations");
  OrgChoice choice;
  choice.Email = std::string(user_name);
  choice.UserIds.push_back(chosen.Id.Hex());
  for (const auto& other : candidates) {
    if (other.Id == chosen.Id) continue;
    if (other.IsActive() && other.IsPasswordCorrect(password)) {
      choice.UserIds.push_back(other.Id.Hex());
    }
  }
  auto token = IssueOrgChoice(choice);
  if (!token) {
    LoginLog().WithError(token.error().message).Error("Could not store the organisation choice");
    PlainTextError(response, kSessionNotCreated, 500);
    return;
  }

  indexData data;
  data.MultiOrg = true;
  data.Meta["Username"] = std::string(user_name);
  data.Meta["Token"] = std::string(csrf_token);
  data.Meta["ChoiceToken"] = *token;

  users::Users all;
  if (!all.GetUsersByEmail(user_name)) all.List.clear();
  // Names and ids are parallel lists, matched by position. Slots left over when several accounts
  // of the chosen organisation are skipped stay empty.
  data.OrgNames.assign(all.List.size(), "");
  data.OrgIds.assign(all.List.size(), "");
  if (!all.List.empty()) {
    data.OrgNames[0] = OrganisationOwnerName(chosen.OrgID);
    data.OrgIds[0] = chosen.OrgID;
  }
  std::size_t slot = 1;
  for (const auto& other : all.List) {
    // Needed when no listed account belongs to the chosen organisation: then none is skipped and
    // the last one would be written past the end.
    if (slot >= all.List.size()) break;
    if (other.OrgID == chosen.OrgID) continue;
    data.OrgNames[slot] = OrganisationOwnerName(other.OrgID);
    data.OrgIds[slot] = other.OrgID;
    ++slot;
  }
  RenderPage(response, "_login.html", record::ToJsonValue(data));
}

}  // namespace

Result<std::string> IssueOrgChoice(const OrgChoice& choice) {
  auto token = Hex(secure::RandomBytes(32));
  if (auto st =
          services::RedisConn.SetKey(ChoiceKey(token), record::ToJson(choice), kOrgChoiceLifetime);
      !st) {
    return std::unexpected(st.error());
  }
  return token;
}

Result<OrgChoice> RedeemOrgChoice(std::string_view token) {
  if (token.empty()) return Fail("empty organisation choice token");
  auto text = services::RedisConn.GetKey(ChoiceKey(token));
  if (!text) return std::unexpected(text.error());
  // The first claim wins; every later use of the token is refused.
  auto claims = services::RedisConn.IncrementKey(OrgChoiceClaimKey(token), kOrgChoiceLifetime);
  if (!claims) return std::unexpected(claims.error());
  if (*claims != 1) return Fail("organisation choice token already used");
  // Two requests can both have read the choice by now, so the counter above and not this deletion
  // decides which of them may use it.
  services::RedisConn.DeleteKey(ChoiceKey(token));
  return record::DecodeJson<OrgChoice>(*text);
}

void LoginHandler(Context& ctx) {
  auto conf = config::Global();
  auto& request = ctx.Request();
  auto& response = ctx.Response();

  std::string real_token = platform::csrf::Token(request);
  std::string sent_token = request.FormValue("csrf_token");
  bool both_empty = real_token.empty() && sent_token.empty();
  if (!both_empty && !platform::csrf::VerifyToken(real_token, sent_token)) {
    PlainTextError(response, "CSRF token incorrect", 400);
    return;
  }

  std::string user_name = request.FormValue("username");
  std::string password = request.FormValue("password");
  std::string org_id = request.FormValue("orgid");
  std::string choice_token = request.FormValue(kOrgChoiceField);
  std::string address = web::GetIPFromRequest(request);
  const std::string& remote = request.remote_addr;

  // A posted organisation counts only with EnableMultiOrgUsers on; otherwise it and the choice
  // token are ignored.
  bool narrowed = conf->EnableMultiOrgUsers && !org_id.empty();
  users::Users found;
  Status lookup = narrowed ? found.GetUsersByEmailAndOrgID(user_name, org_id)
                           : found.GetUsersByEmail(user_name);
  // A failed lookup goes on like a name without accounts, so it also ends as a failed sign-in.
  if (!lookup) found.List.clear();
  std::vector<User>& candidates = found.List;

  // Counted by the account the typed name reaches, however it was spelt.
  const std::string counter_name = access::LoginCounterName(
      user_name, candidates.empty() ? std::string_view() : candidates.front().EmailAddress);
  // Comes before any password check, so a name over the limit is refused even with the right
  // password. An unavailable store gives 503 instead, as the count cannot be known then.
  if (auto st = CheckLoginFailureLimit(LoginScope::Dashboard(), counter_name, address); !st) {
    LoginLog().Error(
        fmt::format("Login rate limit error: {} {} {}", user_name, address, st.error().message));
    if (st.error().Is(ErrorKind::kUnavailable)) {
      response.Header().Set("Retry-After", std::string(access::kSessionStoreRetryAfter));
      PlainTextError(response, st.error().message, 503);
      return;
    }
    response.Header().Set("Location", "/?fail=true");
    PlainTextError(response, st.error().message, 400);
    return;
  }

  // A second post from the organisation-choice page: the password was verified when the
  // token was issued, and only the accounts bound to it may sign in.
  bool from_choice = narrowed && !choice_token.empty();
  if (from_choice) {
    // Redeeming uses the token up even if the name then does not match. The name must be exactly
    // the one typed for the first post; a failure empties the list, so the request ends as a
    // failed sign-in.
    auto choice = RedeemOrgChoice(choice_token);
    if (!choice || choice->Email != user_name) {
      candidates.clear();
    } else {
      std::erase_if(candidates, [&](const User& u) {
        return std::find(choice->UserIds.begin(), choice->UserIds.end(), u.Id.Hex()) ==
               choice->UserIds.end();
      });
    }
  }

  // The default target for a refused sign-in; an expired password or a successful sign-in
  // overwrites it later.
  response.Header().Set("Location", "/?fail=true");

  // Points into the candidate list, so the list must not change from here on.
  const User* signed_in = nullptr;
  for (auto& candidate : candidates) {
    if (!candidate.IsActive()) {
      LoginLog().Warn(
          fmt::format("Login request for inactive user ({}) from: {}", user_name, remote));
      continue;
    }
    LoginLog().Debug(fmt::format("User ({}) exists and is active", candidate.EmailAddress));
    if (!from_choice && !candidate.IsPasswordCorrect(password)) {
      LoginLog().Warn(
          fmt::format("Login with invalid password for user ({}) from: {}", user_name, remote));
      continue;
    }
    int lifetime = candidate.GetPWExpiryDuration();
    // A lifetime of zero or less means the password does not expire. The search goes on after an
    // expired account, and the redirect to the expiry text stays unless a later account signs in.
    if (lifetime > 0 && PasswordAgeDays(candidate) >= lifetime) {
      LoginLog().Warn("Password expired. Please reset.");
      response.Header().Set("Location", "/?expired=true");
      continue;
    }
    signed_in = &candidate;
    break;
  }

  if (signed_in == nullptr) {
    if (IsLoginFailureLimited()) {
      // Uses the same name and address as the limit check above, otherwise the attempts would not
      // add up to it.
      if (!UserSessions.TrackFailedLoginAttempt(LoginScope::Dashboard(), counter_name, address,
                                                conf->Security.LoginFailureExpiration)) {
        LoginLog().Warn("Could not track failed login attempt");
      }
    }
    Redirect(response);
    return;
  }
  const User& user = *signed_in;

  // Returns before a session is created, so no session cookie is set on this path.
  if (conf->Security.ForceFirstLoginPWReset && PasswordSetAtCreation(user)) {
    passwordResetData data;
    data.FirstLoginReset = true;
    data.Meta["Token"] = real_token;
    RenderPage(response, "_password_reset.html", record::ToJsonValue(data));
    return;
  }

  if (conf->EnableMultiOrgUsers && candidates.size() > 1) {
    std::set<std::string> orgs;
    for (const auto& c : candidates) orgs.insert(c.OrgID);
    // The choice is offered only if each account has its own organisation. With organisations A, B
    // and B the set holds two entries for three accounts, and the first accepted account is signed
    // in directly.
    if (orgs.size() == candidates.size()) {
      AnswerOrgChoice(response, user, user_name, password, candidates, real_token);
      return;
    }
  }

  LoginLog().Debug("Pass is OK");

  if (conf->DisableParallelSessions) {
    // Has to run before the new session is created, or that one would be flushed too. A failure is
    // only logged and does not stop the sign-in.
    auto flushed = UserSessions.FlushDashboardSessions(user);
    if (!flushed) {
      LoginLog()
          .WithField("email", user.EmailAddress)
          .Error("Could not flush previous user sessions");
    } else if (*flushed) {
      LoginLog().Warn(fmt::format("Flushing previous user sessions for ({})", user.EmailAddress));
    } else {
      LoginLog().Debug(fmt::format("No previous user sessions found for ({})", user.EmailAddress));
    }
  }

  LoginLog().Warn(fmt::format("Successful login ({}) from: {}", user_name, remote));
  services::RecordSignIn("DashboardUserLogin", user.OrgID);

  auto session = UserSessions.CreateDashboardSession(user);
  if (!session) {
    LoginLog()
        .WithError(session.error().message)
        .Error("Could not create dashboard session in LoginHandler");
    // The store's error names its address: it stays in the log.
    if (access::SessionStoreUnreachable(session.error())) {
      response.Header().Set("Retry-After", std::string(access::kSessionStoreRetryAfter));
      PlainTextError(response, access::kSessionStoreUnavailable, 503);
      return;
    }
    PlainTextError(response, kSessionNotCreated, 500);
    return;
  }
  RecordUserLastLogin(user);
  SetSessionCookie(response, *session);
  response.Header().Set("Location", "/");
  Redirect(response);
}

}  // namespace orv::dashboard::pages
