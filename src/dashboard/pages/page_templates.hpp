#pragma once
// The server's own HTML pages: the template set of the six page templates, the records the
// page handlers render them with, and the render step that writes a page into an answer.
//
//   auto pages = LoadPageTemplates(/*dev=*/false, conf.HomeDir);   // at start
//   SetPageTemplates(std::move(*pages));
//   HtmlRender(ctx.Response(), *PageTemplates(), "_login.html", ToJsonValue(data));
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/gotemplate/template_set.hpp"
#include "dashboard/web/html_render.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::pages {

using record::Json;
using JsonMap = std::map<std::string, Json>;

// One page template: its name in the set, its file below home_dir in developer mode, and its
// name in the embedded store otherwise.
struct TemplateDefinition {
  std::string_view Name;
  std::string_view DevPath;
  std::string_view ProdPath;
};
std::span<const TemplateDefinition> TemplateDefinitions();

// Parses every page template into one HTML-mode set. Developer mode reads the files below
// `home_dir`; otherwise the embedded store, where a missing file is logged and parsed as
// empty text. Any parse failure (and, in developer mode, a missing file) is the error.
Result<platform::gotemplate::TemplateSet> LoadPageTemplates(bool dev, std::string_view home_dir);

// The render step and the process-wide set live in the request framework (shared with the
// portal's pages).
using web::HtmlRender;
using web::PageTemplates;
using web::RenderPage;
using web::SetPageTemplates;

// The data of the index, sign-in and set-up pages.
struct indexData {
  bool Fail = false;
  bool PasswordSuccess = false;
  JsonMap PageData;
  bool HideListenPath = false;
  std::string SentryJSCode;
  std::string Version;
  bool MultiOrg = false;
  std::vector<std::string> OrgNames;
  std::vector<std::string> OrgIds;
  bool PWExpired = false;
  JsonMap Meta;
};
ORV_RECORD(indexData, (Fail, "Fail"), (PasswordSuccess, "PasswordSuccess"), (PageData, "PageData"),
           (HideListenPath, "HideListenPath"), (SentryJSCode, "SentryJSCode"), (Version, "Version"),
           (MultiOrg, "MultiOrg"), (OrgNames, "OrgNames"), (OrgIds, "OrgIds"),
           (PWExpired, "PWExpired"), (Meta, "Meta"));

// The data of the password-reset page.
struct passwordResetData {
  std::string ResetToken;
  bool Fail = false;
  bool PasswordFail = false;
  std::vector<std::string> ValidationErrors;
  bool EmailFail = false;
  bool TokenFail = false;
  bool Sent = false;
  bool FirstLoginReset = false;
  bool PasswordExpired = false;
  bool MultiOrg = false;
  std::vector<std::string> OrgNames;
  std::vector<std::string> OrgIds;
  JsonMap Meta;
};
ORV_RECORD(passwordResetData, (ResetToken, "ResetToken"), (Fail, "Fail"),
           (PasswordFail, "PasswordFail"), (ValidationErrors, "ValidationErrors"),
           (EmailFail, "EmailFail"), (TokenFail, "TokenFail"), (Sent, "Sent"),
           (FirstLoginReset, "FirstLoginReset"), (PasswordExpired, "PasswordExpired"),
           (MultiOrg, "MultiOrg"), (OrgNames, "OrgNames"), (OrgIds, "OrgIds"), (Meta, "Meta"));

}  // namespace orv::dashboard::pages
