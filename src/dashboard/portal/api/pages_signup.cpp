// The portal's sign-up form.
#include "dashboard/access/last_login.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/api/portal_password.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/login_developer.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portalkeys/portal_emails.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/input_helpers.hpp"

namespace orv::dashboard::portal::api {

namespace {

// A reserved place in the organisation's developer quota, given back unless the developer
// was stored.
class DeveloperPlace {
 public:
  // The reservation reads the member org_id_, because the parameter has already been moved from.
  // This relies on org_id_ being declared before held_: members are initialised in declaration
  // order, whatever the order written here.
  explicit DeveloperPlace(std::string org_id)
      : org_id_(std::move(org_id)), held_(ReserveDeveloperPlace(org_id_)) {}
  // Runs on every way out of the handler. A reservation that was refused must not lower the count,
  // as it never raised it.
  ~DeveloperPlace() {
    if (held_ && !kept_) DecrementDeveloperCount(org_id_);
  }
  // A copy would give the same place back a second time.
  DeveloperPlace(const DeveloperPlace&) = delete;
  DeveloperPlace& operator=(const DeveloperPlace&) = delete;
  bool held() const { return held_; }
  void Keep() { kept_ = true; }

 private:
  std::string org_id_;
  bool held_;
  bool kept_ = false;
};

void SignUpError(PortalContext& ctx, std::string_view error) {
  SetData(ctx, "Error", Json(std::string(error)));
  RenderPortalPage(ctx, "signupPage");
}

// Whether the portal's organisation is stored; answers 404 when it is not (an organisation id
// in the path is taken as it stands, and no account is made for one that does not exist).
bool OrganisationFound(PortalContext& ctx) {
  users::OrganisationDocument org;
  auto read = org.GetById(ctx.OrgId);
  if (read) return true;
  // An id that is not valid hex can name no stored organisation, so it counts as not found
  // whatever error the read gave. Other read failures answer 500, since the organisation may well
  // exist.
  if (!record::ObjectId::IsHex(ctx.OrgId) || platform::docstore::IsNotFound(read.error())) {
    web::PlainTextError(ctx.Response(), "Organisation not found", 404);
  } else {
    web::PlainTextError(ctx.Response(), "Failed to identify Organisation", 500);
  }
  return false;
}

}  // namespace

// Checks the form, stores the developer and, unless the portal forbids it, signs them in straight
// away.
void PortalSignUpHandler(PortalContext& ctx) {
  auto& request = ctx.Request();
  if (!OrganisationFound(ctx)) return;
  SetData(ctx, "Token", Json(CsrfToken(request)));
  // The portal's switch holds on the server: no account is made while sign-up is off.
  if (PortalConfigSwitchOn(ctx, "disable_signup")) {
    SignUpError(ctx, "Sign-up is disabled for this portal");
    return;
  }
  if (request.method != "POST") {
    RenderPortalPage(ctx, "signupPage");
    return;
  }

  // Taken only for a POST, so viewing the form uses no quota. It is reserved before the form is
  // checked, and each early return below gives it back through the destructor.
  DeveloperPlace place(ctx.OrgId);
  PortalLog().Warning(std::string("Checking developer quota: ") +
                      (place.held() ? "true" : "false"));
  if (!place.held()) {
    SignUpError(ctx,
                "This organisation has reached it's developer limit, please contact your "
                "administrator");
    return;
  }

  PortalDeveloper developer = PortalDeveloper::New();
  developer.Email = web::NormalizeEmail(request.FormValue("username"));
  if (developer.Email.empty()) {
    SignUpError(ctx, "No username field found, please fill in the username field");
    return;
  }
  std::string password = request.FormValue("password");
  std::string confirm = request.FormValue("password_confirm");
  if (auto refused = PasswordSchemaRefusal(password)) {
    SignUpError(ctx, "Password validation failed. " + *refused);
    return;
  }
  if (password != confirm) {
    SignUpError(ctx, "Passwords must match");
    return;
  }
  if (password == ctx.OrgId) {
    SignUpError(ctx, "Password cannot be same as org ID");
    return;
  }
  if (!developer.CheckDeveloperPasswordHistory(password)) {
    PortalLog().Error("Invalid Password");
    SignUpError(ctx, "Error updating password");
    return;
  }
  if (!developer.SetEncryptedPassword(password)) {
    SignUpError(ctx, "Password couldn't be encoded, please contact your administrator");
    return;
  }

  PortalModelPortalConfig conf;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", ctx.OrgId}}, conf)) {
    PortalLog().Warning("No portal configuration found");
    // Reset to defaults, so the login switches read further down do not depend on what the failed
    // read left in conf.
    conf = PortalModelPortalConfig{};
  } else {
    for (const auto& name : conf.SignUpFields) developer.Fields[name] = request.FormValue(name);
  }

  PortalDeveloper existing;
  // Searches with the normalised address, the same form in which it is stored, so spelling
  // variants that normalise alike meet the same record.
  if (PortalDBHandler{}.GetOneBySearchParam({{"email", developer.Email}, {"org_id", ctx.OrgId}},
                                            existing)) {
    SignUpError(ctx, "This account already exists in this organisation");
    return;
  }

  developer.OrgId = ctx.OrgId;
  auto id = PortalDBHandler{}.Insert(developer);
  if (!id) {
    SignUpError(ctx, "Failure saving account, please contact your administrator");
    return;
  }
  // Must follow the successful insert: from here on the account exists and has to stay counted,
  // even if signing in fails.
  place.Keep();
  // Needs the id that the insert returned, so the value is set on the object in memory after the
  // record was stored.
  developer.PasswordMaxDays = CheckDeveloperPWExpiryDuration(*id);
  portalkeys::NotifySignup(developer);

  // Either switch ends the flow with the success page and no session.
  if (conf.DisableLogin || conf.DisableAutoLogin) {
    RenderPortalPage(ctx, "signupSuccess");
    return;
  }
  auto signed_in = LoginDeveloper(developer.Email, password, ctx.OrgId);
  // The account is already stored at this point; the message concerns the sign-in alone, and a
  // second sign-up with this address would be refused.
  if (!signed_in) {
    SignUpError(ctx, "Login failed");
    return;
  }
  if (auto st = CreateLoginSession(*signed_in, ctx); !st) {
    PortalLog().Error(st.error().message);
    RenderPortalPage(ctx, "signupPage");
    return;
  }
  // Recorded only once the session exists, so a failed session does not count as a login.
  access::RecordDeveloperLastLogin(*signed_in);
  web::Redirect(ctx.Response(), GetPortalRoot(request) + "member/");
}

}  // namespace orv::dashboard::portal::api
