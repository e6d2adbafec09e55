// The signed-in developer's profile: e-mail, password and the portal's sign-up fields.
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/api/portal_password.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/web/input_helpers.hpp"

namespace orv::dashboard::portal::api {

namespace {

// Shows the signed-in developer's profile and saves changes to it. Both uses start by loading the
// stored record; a POST then edits that object step by step and writes it once, at the end. Every
// refusal on the way therefore leaves the stored profile as it was, even when the e-mail had
// already been changed in memory.
void ProfileError(PortalContext& ctx, std::string_view error) {
  SetData(ctx, "Error", Json(std::string(error)));
  RenderPortalPage(ctx, "profilePage");
}

// Whether another developer of the organisation has the address.
bool AddressTakenByAnother(const PortalDeveloper& developer, const std::string& email) {
  PortalDeveloper other;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"email", email}, {"org_id", developer.OrgId}},
                                             other)) {
    return false;
  }
  // A developer who keeps the same address finds their own record here, so only a different id
  // counts as taken.
  return other.Id != developer.Id;
}

}  // namespace

void PortalProfileHandler(PortalContext& ctx) {
  auto& request = ctx.Request();
  SetData(ctx, "Token", Json(CsrfToken(request)));
  PortalDeveloper developer;
  // The search uses both the organisation and the id, so a developer of another organisation is
  // not found through this portal.
  auto id = record::ObjectId::FromHex(ctx.UserData ? ctx.UserData->Id.Hex() : "");
  if (!id || !PortalDBHandler{}.GetOneBySearchParam({{"org_id", ctx.OrgId}, {"_id", *id}},
                                                    developer)) {
    web::PlainTextError(ctx.Response(), "User profile not found", 404);
    return;
  }
  SetData(ctx, "Developer", developer);
  if (request.method != "POST") return RenderPortalPage(ctx, "profilePage");
  if (auto st = VerifyCsrfToken(request); !st) {
    web::PlainTextError(ctx.Response(), st.error().message, 400);
    return;
  }

  // The address is normalised and unique within the organisation, as at sign-up.
  developer.Email = web::NormalizeEmail(request.FormValue("username"));
  if (developer.Email.empty()) {
    return ProfileError(ctx, "No username field found, please fill in the username field");
  }
  if (AddressTakenByAnother(developer, developer.Email)) {
    return ProfileError(ctx, "This account already exists in this organisation");
  }
  const std::string password = request.FormValue("password");
  // A blank password means "leave it as it is"; the confirmation is then not looked at.
  if (!password.empty()) {
    if (password != request.FormValue("password_confirmation")) {
      return ProfileError(ctx, "Passwords don't match");
    }
    auto check = CheckPortalPassword(password);
    if (!check.valid) {
      SetData(ctx, "ValidationErrors", Json(check.errors));
      return ProfileError(ctx, "Password validation failed:");
    }
    if (!developer.CheckDeveloperPasswordHistory(password)) {
      return ProfileError(ctx, "Error updating password");
    }
    if (!developer.SetEncryptedPassword(password)) return ProfileError(ctx, "Couldn't set password");
  }
  PortalModelPortalConfig conf;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", ctx.OrgId}}, conf)) {
    // Only a warning: the e-mail and password are still saved, and the sign-up fields keep their
    // stored values.
    PortalLog().Warning("No portal configuration found");
  } else {
    // Only names from the portal's configuration are read, so extra form values never reach the
    // record.
    for (const auto& name : conf.SignUpFields) developer.Fields[name] = request.FormValue(name);
  }
  if (!PortalDBHandler{}.Update(developer)) {
    return ProfileError(ctx, "Failure saving profile, please contact your administrator");
  }
  // Set a second time so the page shows the saved values.
  SetData(ctx, "Developer", developer);
  SetData(ctx, "Updated", Json(true));
  RenderPortalPage(ctx, "profilePage");
}

}  // namespace orv::dashboard::portal::api
