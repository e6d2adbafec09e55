/*
 * Answers the dashboard's root page by testing conditions in a fixed order: maintenance, session
 * store failure, nobody signed in, and finally the signed-in shell. The login branch may redirect
 * to the first-run set-up or to a configured login address, and the shell branch to an alternative
 * dashboard, before anything is rendered. Otherwise each branch fills an indexData record, which
 * is converted to JSON and handed to a template. The shell gathers its values from the
 * configuration, the user and the user's organisation, and still renders when the organisation
 * cannot be loaded.
 */
#include "dashboard/pages/index_page.hpp"

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/view_allowance.hpp"
#include "dashboard/pages/org_names.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/urls.hpp"
#include "lib/log/logger.hpp"
#include "platform/csrf/csrf.hpp"

namespace orv::dashboard::pages {

namespace http = platform::http;
using access::CreateViewAllowance;
using access::GetCurrentUser;
using record::Json;
using web::PlainTextError;
using web::Redirect;

namespace {

using users::OrganisationDocument;
using users::User;

log::Entry IndexPageLog() { return log::Shared().WithField("prefix", "dashboard"); }

// The ui options as the page templates read them: by field name.
struct UIOptionsView {
  config::StringMap Languages;
  bool HideHelp = false;
  std::string DefaultLang;
  config::ValueMap LoginPage;
  config::ValueMap Nav;
  config::ValueMap UpTime;
  config::ValueMap PortalSection;
  config::ValueMap Designer;
  bool DontShowAdminSocketMessages = false;
  bool Cloud = false;
};
ORV_RECORD(UIOptionsView, (Languages, "Languages"), (HideHelp, "HideHelp"),
           (DefaultLang, "DefaultLang"), (LoginPage, "LoginPage"), (Nav, "Nav"), (UpTime, "UpTime"),
           (PortalSection, "PortalSection"), (Designer, "Designer"),
           (DontShowAdminSocketMessages, "DontShowAdminSocketMessages"), (Cloud, "Cloud"));

Json TemplateView(const config::UIOptions& ui) {
  // The values are matched to the view by position, so this order must follow the member order.
  // Several neighbours share a type: exchanging LoginPage and Nav, for instance, would compile and
  // silently swap their contents.
  return record::ToJsonValue(UIOptionsView{ui.Languages, ui.HideHelp, ui.DefaultLang, ui.LoginPage,
                                           ui.Nav, ui.UpTime, ui.PortalSection, ui.Designer,
                                           ui.DontShowAdminSocketMessages, ui.Cloud});
}

// The options as JSON text for the web client; empty text when they cannot be encoded (text
// that is not UTF-8).
std::string EncodeUIOptions(const config::UIOptions& ui) {
  // Catching here limits an encoding failure to one empty value; the rest of the page is still
  // rendered.
  try {
    return ui.AsJSON();
  } catch (const std::exception& e) {
    IndexPageLog().WithError(e.what()).Error("UI Options failed to encode");
    return "";
  }
}

bool AlternativeEnabled(const OrganisationDocument& org) {
  // Only a JSON boolean true switches this on. A missing entry, the text "true" or the number 1
  // all count as off.
  auto it = org.OrgOptionsMeta.find("alternative_enabled");
  return it != org.OrgOptionsMeta.end() && it->second.is_boolean() && it->second.get<bool>();
}

void ShowLoginPage(Context& ctx, const config::Config& conf) {
  auto& request = ctx.Request();
  auto& response = ctx.Response();
  auto count = users::CountOrganisations();
  if (!count) {
    IndexPageLog().WithError(count.error().message).Error("Could not count organisations");
    PlainTextError(response, "Could not count organisations", 500);
    return;
  }
  // Without an organisation nobody could sign in, so the visitor goes to the set-up. That page
  // redirects back only when the same count is above zero, so the two do not bounce a browser
  // between them.
  if (*count == 0) return Redirect(response, "/bootstrap");

  IndexPageLog().Debug("Login page opened from: " + request.remote_addr);
  indexData data;
  // These three flags depend on whether the query parameter is present, not on its value.
  data.Fail = request.HasQuery("fail");
  data.PWExpired = request.HasQuery("expired");
  data.PasswordSuccess = request.HasQuery("success");
  data.Meta["Token"] = platform::csrf::Token(request);
  // Recovery is offered only when mail is enabled and a dashboard hostname is configured; either
  // one alone is not enough.
  data.Meta["EnablePasswordRecovery"] =
      conf.EmailBackend.EnableEmailNotifications && !conf.EmailBackend.DashboardHostname.empty();
  // Tested after the organisation count, so a custom login address does not keep a new
  // installation from its first-run set-up.
  if (!conf.SSOCustomLoginURL.empty()) return Redirect(response, conf.SSOCustomLoginURL);
  RenderPage(response, "_login.html", record::ToJsonValue(data));
}

// The organisation switch: one slot for each account of the user's address in another
// organisation (the user's own organisation needs no switch).
void FillOrgSwitch(indexData& data, const User& user) {
  users::Users accounts;
  // A failed lookup and a single account are treated alike: the page appears without a switch.
  if (!accounts.GetUsersByEmail(user.EmailAddress) || accounts.List.size() < 2) return;
  data.MultiOrg = true;
  // Names and ids are parallel lists, so both pushes must stay together. With accounts in A, B and
  // C and the user in B, the ids become A and C, with their names at the same positions.
  for (const auto& account : accounts.List) {
    if (account.OrgID == user.OrgID) continue;
    data.OrgNames.push_back(OrganisationOwnerName(account.OrgID));
    data.OrgIds.push_back(account.OrgID);
  }
}

void ShowShellPage(Context& ctx, const config::Config& conf, const User& user) {
  auto& response = ctx.Response();
  OrganisationDocument org;
  // A failed load replaces the document with an empty one, so no partly filled fields are used.
  // The page then has empty organisation values, just as for a user without an organisation.
  if (!user.OrgID.empty() && !org.GetById(user.OrgID)) org = OrganisationDocument{};

  const bool is_beta = AlternativeEnabled(org);
  // Both conditions are needed: an organisation with the option set but no configured address
  // stays on this page, with isBeta true.
  if (is_beta && !conf.AlternativeDashboardURL.empty()) {
    return Redirect(response, conf.AlternativeDashboardURL);
  }

  // An unset id becomes empty text, so the portal address is not built from the digits of an
  // invalid id.
  const std::string org_id = org.Id.Valid() ? org.Id.Hex() : std::string();
  const auto& host = conf.HostConfig;
  // Remains in place when the external address cannot be determined, which is only worth a
  // warning.
  std::string address = "localhost";
  if (auto ip = web::GetExternalIP(); ip) {
    address = *ip;
  } else {
    IndexPageLog().Warn(ip.error().message);
  }

  indexData data;
  data.HideListenPath = conf.HideListenPath;
  data.SentryJSCode = conf.SentryJSCode;
  data.Version = std::string(kDashboardVersion);
  // A reference, so each assignment below fills the record that is rendered at the end.
  auto& page = data.PageData;
  page["isBeta"] = is_beta;
  page["HashKeys"] = conf.HashKeys;
  page["ListHashedKeysEnabled"] = conf.EnableHashedKeysListing;
  page["EnableDeleteKeyByHash"] = conf.EnableDeleteKeyByHash;
  page["EnableUpdateKeyByHash"] = conf.EnableUpdateKeyByHash;
  page["MasterKeysAllowed"] = conf.EnableMasterKeys;
  page["ShowOrgId"] = conf.ShowOrgId;
  page["Hostname"] = host.GatewayHostname;
  page["DisableOrgSlugPrefix"] = host.DisableOrgSlugPrefix;
  page["GenerateHTTPS"] = host.GenerateHTTPS;
  page["PortalURL"] = web::GetPortalURL({.id_hex = org_id,
                                         .owner_slug = org.OwnerSlug,
                                         .cname_enabled = org.CNAMEEnabled,
                                         .cname = org.CNAME});
  page["PortalBase"] = host.EnableHostNames ? host.PortalRootPath : std::string();
  // Taken from the user, not from the loaded organisation, so it is still filled when that load
  // failed and OrgSlug and OrgName are empty.
  page["ThisUserOrgID"] = user.OrgID;
  page["ThisUserPerms"] = CreateViewAllowance(user);
  page["UserFirstName"] = user.FirstName;
  page["UserLastName"] = user.LastName;
  page["UserID"] = user.Id.Hex();
  page["UserEmail"] = user.EmailAddress;
  page["OrgSlug"] = org.OwnerSlug;
  page["OrgName"] = org.OwnerName;
  page["OrgHybridEnabled"] = org.HybridEnabled;
  page["CNAME"] = org.CNAME;
  page["ListenPort"] = conf.ListenPort;
  page["OrvHost"] = conf.OrvApi.Host;
  page["OrvPort"] = conf.OrvApi.Port;
  page["Languages"] = conf.UI.Languages;
  page["HideHelp"] = conf.UI.HideHelp;
  page["DefaultLang"] = conf.UI.DefaultLang;
  page["CSRFToken"] = platform::csrf::Token(ctx.Request());
  page["NotificationsListenPort"] = conf.NotificationsListenPort;
  page["GraphQLEnabled"] = true;
  // The options are passed in two forms: encoded text under these two keys for the web client, and
  // structured values under the keys below, whose members the templates read by name.
  page["SystemUIOptions"] = EncodeUIOptions(conf.UI);
  page["UserUIOptions"] = EncodeUIOptions(org.UI);
  page["UI"] = TemplateView(conf.UI);
  page["SystemUIOptions_Templates"] = page["UI"];
  page["UserUIOptions_Templates"] = TemplateView(org.UI);
  page["EnableOwnership"] = conf.EnableOwnership;
  page["IP"] = address;

  // The extra account lookup, and one name lookup per other organisation, happen only when the
  // feature is enabled.
  if (conf.EnableMultiOrgUsers) FillOrgSwitch(data, user);
  RenderPage(response, "_index.html", record::ToJsonValue(data));
}

}  // namespace

void ShowIndex(Context& ctx) {
  auto conf = config::Global();
  // Comes before the session lookup, so the maintenance page can be shown even while the session
  // store is down.
  if (conf->MaintenanceMode) {
    RenderPage(ctx.Response(), "_maintenance.html", Json::object());
    return;
  }
  auto session = GetCurrentUser(ctx);
  // The result has two levels. An outer failure means the store could not be asked, and must not
  // be mistaken for a signed-out visitor; an empty inner value means nobody is signed in. Only
  // after both tests may the session be dereferenced.
  if (!session) return access::AnswerSessionStoreUnavailableAsText(ctx);
  if (!*session) return ShowLoginPage(ctx, *conf);
  ShowShellPage(ctx, *conf, (*session)->UserData);
}

}  // namespace orv::dashboard::pages
