/*
 * Turns a password-reset event into an e-mail: it loads the user's organisation as a precondition,
 * builds the link from the dashboard URL and the token, and passes it to the gateway's mail
 * sender.
 */
#include "dashboard/pages/password_reset_mail.hpp"

#include <fmt/format.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/urls.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::pages {
namespace {

constexpr std::string_view kTemplate = "PasswordResetNotification";

}  // namespace

void HandlePasswordResetEvent(const users::User& user, const std::string& token) {
  if (token.empty()) return;
  users::OrganisationDocument org;
  if (!org.GetById(user.OrgID)) {
    orv::log::Shared()
        .WithField("prefix", "email")
        .Error(fmt::format("Org not found: {}", user.OrgID));
    return;
  }
  // The token needs no URL escaping: IssueResetToken makes it a UUID, which has only hex digits
  // and hyphens.
  std::string link = fmt::format("{}/password_reset?reset_token={}", web::GetDashboardURL(), token);
  // The templates read the members by the names they write: {{.Data.ResetUrl}}.
  gatewaylink::SendEmail({"password_reset_event", {{"ResetUrl", std::move(link)}}}, "admin",
                         user.EmailAddress, "Password reset", user.OrgID, kTemplate);
}

}  // namespace orv::dashboard::pages
