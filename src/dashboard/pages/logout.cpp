/*
 * Signs a browser out by expiring its cookie and deleting the session the cookie names, then
 * either redirects or shows the sign-in page for another organisation. The session is read for the
 * audit values before it is deleted, as it cannot be looked up afterwards. Failures to read or
 * delete it are logged and do not stop the answer.
 */
#include "dashboard/pages/logout.hpp"

#include <chrono>

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::dashboard::pages {

namespace http = platform::http;
using access::AuditLogOpen;
using access::DisableAudit;
using access::kSessionCookie;
using access::UserSessions;
using web::Redirect;

namespace {


log::Entry LogoutLog() { return log::Shared().WithField("prefix", "dashboard"); }

}  // namespace

void LogoutHandler(Context& ctx) {
  auto conf = config::Global();
  auto& request = ctx.Request();
  auto& response = ctx.Response();

  // A browser replaces a stored cookie only when name, domain and path match, so the shared helper
  // builds this one too. It is set before the first return, so a request without a cookie gets it
  // as well.
  http::Cookie clear = access::DashboardSessionCookie("");
  clear.expires = std::chrono::system_clock::time_point{};
  clear.max_age = -1;
  http::SetCookie(response, clear);

  auto token = request.Cookie(kSessionCookie);
  if (!token) {
    LogoutLog().Error("http: named cookie not present");
    Redirect(response, "/");
    return;
  }

  if (AuditLogOpen() && !DisableAudit(request)) {
    auto session = UserSessions.GetSession(*token);
    if (!session) {
      LogoutLog()
          .WithError(session.error().message)
          .Error("Could not get dashboard session in LogoutHandler");
    } else {
      ctx.SetValue("audit_user_email", session->UserData.EmailAddress);
      ctx.SetValue("audit_org_id", session->UserData.OrgID);
    }
  }

  if (auto st = UserSessions.DeleteSession(*token); !st) {
    LogoutLog()
        .WithError(st.error().message)
        .Error("Could not delete dashboard session in LogoutHandler");
  }

  // The switch needs an organisation id and a name; a value without a colon is a plain
  // sign-out. The name is everything after the first colon, so names holding one stay whole.
  std::string switch_org = request.FormValue("switchorg");
  auto colon = switch_org.find(':');
  if (conf->EnableMultiOrgUsers && !switch_org.empty() && colon != std::string::npos) {
    indexData data;
    // For "12:Sales:EU" the first colon is at 2, giving the id "12" and the name "Sales:EU".
    data.Meta["OrgId"] = switch_org.substr(0, colon);
    data.Meta["OrgName"] = switch_org.substr(colon + 1);
    data.Meta["SwitchOrgBool"] = true;
    data.Meta["Username"] = request.FormValue("username");
    // The token and user name come from the request and are passed on to the sign-in form, as the
    // old session is gone by now.
    data.Meta["Token"] = request.FormValue("csrf_token");
    RenderPage(response, "_login.html", record::ToJsonValue(data));
    return;
  }
  Redirect(response, "/?logout=true");
}

}  // namespace orv::dashboard::pages
