// The portal's password reset: a one-time token mailed to the developer, then the form that
// spends it on a new password.
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/api/portal_password.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "lib/secure/secure.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::portal::api {

namespace {

// How long a portal reset token lives, in seconds.
constexpr std::int64_t kPortalResetTokenLifetime = 1000;

// Where a reset token's e-mail address is kept: under the organisation whose portal issued it
// (an address names a developer only within one organisation, so the token is spent on that
// portal alone) and the token's digest, so that the store holds nothing a reader could use to
// reset a password, and a token never names another key.
std::string ResetKey(std::string_view org_id, std::string_view token) {
  return "portal-reset-" + std::string(org_id) + "-" + secure::Sha256Hex(token);
}

void LogUpdateFailure(std::string_view email, std::string_view error) {
  PortalLog().Errorf("Error when updating user {}: {}", email, error);
}

// Spends the token on the new password; the answer is the page or the redirect to log-in.
void SetNewPassword(PortalContext& ctx, PortalDeveloper& developer, const std::string& token,
                    const std::string& email) {
  auto& request = ctx.Request();
  const std::string password = request.FormValue("password");
  auto check = CheckPortalPassword(password);
  if (!check.valid) {
    SetData(ctx, "InvalidPassword", Json(true));
    SetData(ctx, "ValidationErrors", Json(check.errors));
    SetData(ctx, "ResetToken", Json(token));
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  // A password used before is refused like any other while the history is kept.
  if (password.empty() || password != request.FormValue("password_confirmation") ||
      !developer.CheckDeveloperPasswordHistory(password)) {
    SetData(ctx, "InvalidPassword", Json(true));
    SetData(ctx, "ResetToken", Json(token));
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  if (auto st = services::RedisConn.DeleteKey(ResetKey(ctx.OrgId, token)); !st) {
    SetData(ctx, "Error", Json(true));
    LogUpdateFailure(email, st.error().message);
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  if (auto st = developer.SetEncryptedPassword(password); !st) {
    SetData(ctx, "Error", Json(true));
    LogUpdateFailure(email, st.error().message);
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  if (auto st = PortalDBHandler{}.Update(developer); !st) {
    SetData(ctx, "Error", Json(true));
    LogUpdateFailure(email, st.error().message);
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  PortalLog().Infof("Successful password reset for user ({}) from: {}", email,
                    request.remote_addr);
  web::Redirect(ctx.Response(), GetPortalRoot(request) + "login");
}

}  // namespace

void PortalPasswordReset(PortalContext& ctx) {
  auto& request = ctx.Request();
  const std::string token = request.FormValue("reset_token");
  std::string email = request.FormValue("email");
  SetData(ctx, "Token", Json(CsrfToken(request)));

  if (request.method != "POST") {
    if (!token.empty()) {
      auto stored = services::RedisConn.GetKey(ResetKey(ctx.OrgId, token));
      if (!stored) {
        PortalLog().WithError(stored.error().message).Error("GetKey failed in PortalPasswordReset");
      }
      if (stored && !stored->empty()) {
        SetData(ctx, "ResetToken", Json(token));
      } else {
        SetData(ctx, "InvalidToken", Json(true));
      }
    }
    return RenderPortalPage(ctx, "passwordResetPage");
  }

  if (auto st = VerifyCsrfToken(request); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return;
  }
  if (!token.empty()) {
    auto stored = services::RedisConn.GetKey(ResetKey(ctx.OrgId, token));
    email = stored ? *stored : std::string();
  }
  SetData(ctx, "Email", Json(email));
  PortalDeveloper developer;
  if (email.empty() || !developer.GetByEmail(ctx.OrgId, email) || developer.InActive) {
    PortalLog().Infof("Password reset for inactive/nonexistent developer ({}) from: {}", email,
                      request.remote_addr);
    SetData(ctx, "Sent", Json(true));
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  if (!token.empty()) return SetNewPassword(ctx, developer, token, email);

  const std::string new_token = uuid::NewV4();
  if (new_token.size() != 36) {
    SetData(ctx, "Error", Json(true));
    LogUpdateFailure(email, "could not make a reset token");
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  if (auto st = services::RedisConn.SetKey(ResetKey(ctx.OrgId, new_token), email,
                                           kPortalResetTokenLifetime);
      !st) {
    PortalLog().WithError(st.error().message).Error("Error when setting token with email");
    SetData(ctx, "Error", Json(true));
    return RenderPortalPage(ctx, "passwordResetPage");
  }
  PortalLog().Infof("Generating password reset token for portal developer: {}", email);
  SetData(ctx, "Sent", Json(true));
  services::Emitter().Emit(gatewaylink::kPortalPasswordResetEvent, PortalDeveloper(developer),
                           std::string(new_token));
  RenderPortalPage(ctx, "passwordResetPage");
}

}  // namespace orv::dashboard::portal::api
