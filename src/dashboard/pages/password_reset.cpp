/*
 * Serves the password-reset page: any request other than a POST shows the form, while a POST asks
 * for links by e-mail or, with a working token, sets a new password. PasswordResetHandler checks
 * the CSRF token first, then resolves the reset token, then applies the login failure limit, and
 * only after that hands over to RequestLinks or SetNewPassword. The paths share one
 * passwordResetData, whose flags carry the outcome to the template. A token is looked up freely
 * but spent just once, right before the password is written.
 */
#include "dashboard/pages/password_reset.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/pages/reset_tokens.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "lib/log/logger.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::pages {

namespace http = platform::http;
using access::CheckLoginFailureLimit;
using access::UserSessions;
using web::ErrorTexts;
using web::PlainTextError;

namespace {

using users::User;

constexpr std::string_view kPage = "_password_reset.html";
constexpr std::string_view kPasswordSchema = "./schemas/password.json";

log::Entry PasswordResetLog() { return log::Shared().WithField("prefix", "dashboard"); }

void Render(http::Response& response, const passwordResetData& data) {
  RenderPage(response, kPage, record::ToJsonValue(data));
}

bool SameAddress(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void LogUnknownAccount(std::string_view email, std::string_view remote) {
  PasswordResetLog().Info(
      fmt::format("Password reset for inactive/nonexisting user ({}) from: {}", email, remote));
}

// A link for every active account with the address (within the organisation when one is
// chosen). A token that cannot be stored fails the whole request and nothing is sent.
void RequestLinks(http::Response& response, passwordResetData& data, std::string_view email,
                  std::string_view org_id, std::string_view remote) {
  auto conf = config::Global();
  users::Users found;
  // The organisation narrows the search only when multi-organisation users are enabled and the
  // form named one; otherwise every account with the address is found.
  Status lookup = conf->EnableMultiOrgUsers && !org_id.empty()
                      ? found.GetUsersByEmailAndOrgID(email, org_id)
                      : found.GetUsersByEmail(email);
  if (!lookup) {
    PasswordResetLog()
        .WithError(lookup.error().message)
        .Error("Could not look up users for password reset");
    data.Fail = true;
    return Render(response, data);
  }
  // Filtering comes before the empty check, so an address with only inactive accounts gets the
  // same answer as an unknown one.
  std::erase_if(found.List, [](const User& u) { return !u.IsActive(); });
  if (found.List.empty()) {
    LogUnknownAccount(email, remote);
    data.Sent = true;
    return Render(response, data);
  }

  // The pairs point into found.List, which must not be changed or resized until the events below
  // have been emitted.
  std::vector<std::pair<const User*, std::string>> links;
  for (const auto& user : found.List) {
    PasswordResetLog()
        .WithField("email", std::string(email))
        .Info("Generating password reset token");
    auto token = IssueResetToken(user);
    // If the second of three tokens cannot be stored, the first is already in Redis but its link
    // is never mailed; it simply runs out with its lifetime.
    if (!token) {
      PasswordResetLog()
          .WithError(token.error().message)
          .Warn("Could not set key with password reset token");
      data.Fail = true;
      return Render(response, data);
    }
    links.emplace_back(&user, std::move(*token));
  }
  data.Sent = true;
  for (auto& [user, token] : links) {
    services::Emitter().Emit(kPasswordResetEvent, *user, std::move(token));
  }
  Render(response, data);
}

// The new-password form posted with a token: the account is the one the token was issued
// for, never another one with the same address.
void SetNewPassword(http::Response& response, passwordResetData& data, const ResetTicket& ticket,
                    std::string_view org_id, const http::Request& request) {
  const std::string& remote = request.remote_addr;
  User user;
  // The stored address must still match the one on the ticket, so changing an account's e-mail
  // address makes its outstanding links useless. The answer is the same "sent" page that a request
  // for an unknown address gets.
  if (!user.GetById(ticket.UserId) || !user.IsActive() ||
      !SameAddress(user.EmailAddress, ticket.Email)) {
    LogUnknownAccount(ticket.Email, remote);
    data.Sent = true;
    return Render(response, data);
  }
  if (config::Global()->EnableMultiOrgUsers && !org_id.empty() && org_id != user.OrgID) {
    data.TokenFail = true;
    return Render(response, data);
  }

  // Set ahead of the password checks so that a form shown again after a rejected password still
  // has its token, which is unspent at that point.
  data.ResetToken = request.FormValue("reset_token");
  std::string password = request.FormValue("new_password");
  if (password.empty() || password != request.FormValue("confirm_new_password")) {
    data.PasswordFail = true;
    return Render(response, data);
  }
  // Neither the account's own id nor its organisation's id is accepted as a password, whatever the
  // policy says.
  if (password == user.Id.Hex() || password == user.OrgID) {
    data.Fail = true;
    return Render(response, data);
  }
  auto check = web::ValidatePassword(password, kPasswordSchema);
  if (!check.valid) {
    // No findings means the policy itself could not be read: a system error, not the user's.
    if (check.errors.empty()) {
      PasswordResetLog().Error("Could not check the new password against the password policy");
      data.Fail = true;
    } else {
      data.ValidationErrors = ErrorTexts(check.errors);
      data.PasswordFail = true;
    }
    return Render(response, data);
  }

  // Redeeming waits until the password has passed every check, so a typing mistake does not cost
  // the user the link. It also comes before the write, so of two simultaneous posts with one token
  // only one gets further. A failure after this point needs a new link.
  auto spent = RedeemResetToken(data.ResetToken);
  if (!spent) {
    PasswordResetLog().WithError(spent.error().message).Warn("Could not use password reset token");
    data.Fail = true;
    return Render(response, data);
  }
  if (!user.SetPasswordHash(password)) {
    data.Fail = true;
    return Render(response, data);
  }
  if (auto st = user.Update(); !st) {
    data.Fail = true;
    return Render(response, data);
  }
  // Whoever was signed in with the old password is signed out.
  if (auto flushed = UserSessions.FlushDashboardSessions(user); !flushed) {
    // This is only logged: the new password is already stored, so the request still ends in the
    // success redirect.
    PasswordResetLog()
        .WithField("email", user.EmailAddress)
        .WithError(flushed.error().message)
        .Error("Could not end the user's sessions after a password reset");
  }
  PasswordResetLog()
      .WithField("email", ticket.Email)
      .WithField("ip", remote)
      .Info("Successful password reset");
  response.Header().Set("Location", "/?success=true");
  response.WriteHeader(302);
}

// Checks the token without redeeming it, so opening or reloading the link leaves it usable for the
// later POST. A token that fails the lookup is not passed to the page; a request without one gets
// the plain form.
void ShowForm(http::Response& response, passwordResetData& data, const http::Request& request) {
  std::string token = request.FormValue("reset_token");
  if (!token.empty()) {
    if (LookupResetToken(token)) {
      data.ResetToken = token;
    } else {
      data.TokenFail = true;
    }
  }
  Render(response, data);
}

}  // namespace

void PasswordResetHandler(Context& ctx) {
  auto conf = config::Global();
  auto& request = ctx.Request();
  auto& response = ctx.Response();

  std::string csrf_token = platform::csrf::Token(request);
  passwordResetData data;
  // Filled in before any branch, so that every page rendered from this data has the token the next
  // POST must send back.
  data.Meta["Token"] = csrf_token;

  if (request.method != "POST") return ShowForm(response, data, request);

  if (!platform::csrf::VerifyToken(csrf_token, request.FormValue("csrf_token"))) {
    return PlainTextError(response, "CSRF token incorrect", 400);
  }

  std::string reset_token = request.FormValue("reset_token");
  std::string org_id = request.FormValue("orgid");
  std::optional<ResetTicket> ticket;
  std::string email;
  // A posted token takes precedence over the "email" field: the address then comes from the
  // ticket. A token that cannot be looked up leaves both ticket and email empty, and the request
  // still goes through the limit below.
  if (!reset_token.empty()) {
    if (auto found = LookupResetToken(reset_token)) {
      ticket = std::move(*found);
      email = ticket->Email;
    }
  } else {
    email = request.FormValue("email");
  }

  std::string address = web::GetIPFromRequest(request);
  const std::string counter_name = access::LoginCounterName(email);
  // Reset posts use the dashboard login scope and login counter name, so they are held to the
  // limit for failed logins. The check precedes the tracking, so the current attempt is not yet
  // counted when it is judged.
  if (auto st = CheckLoginFailureLimit(access::LoginScope::Dashboard(), counter_name, address);
      !st) {
    PasswordResetLog()
        .WithField("email", email)
        .WithField("ip", address)
        .Error("Password reset rate limit error");
    // An unavailable store is answered with 503 and a retry hint, which keeps it apart from a
    // limit that was really reached.
    if (st.error().Is(ErrorKind::kUnavailable)) {
      response.Header().Set("Retry-After", std::string(access::kSessionStoreRetryAfter));
      return PlainTextError(response, st.error().message, 503);
    }
    response.Header().Set("Location", "/?fail=true");
    return PlainTextError(response, st.error().message, 400);
  }
  // Each POST that gets this far counts as a failed attempt, even one that goes on to set a
  // password. A counter that cannot be written does not stop the reset.
  if (!UserSessions.TrackFailedLoginAttempt(access::LoginScope::Dashboard(), counter_name, address,
                                            conf->Security.LoginFailureExpiration)) {
    PasswordResetLog().Warn("Could not track failed login attempt");
  }

  if (web::NormalizeEmail(email).empty()) {
    PasswordResetLog().Info(
        fmt::format("Password reset for invalid e-mail ({}) from: {}", email, request.remote_addr));
    data.EmailFail = true;
    return Render(response, data);
  }

  if (!ticket) return RequestLinks(response, data, email, org_id, request.remote_addr);
  SetNewPassword(response, data, *ticket, org_id, request);
}

}  // namespace orv::dashboard::pages
