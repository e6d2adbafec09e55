#include "dashboard/portal/api/portal_context.hpp"

#include <map>
#include <memory>

#include "config/global.hpp"
#include "dashboard/portal/api/kept_pages.hpp"
#include "dashboard/portal/api/organisation_view.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/html_render.hpp"
#include "dashboard/web/routes.hpp"
#include "lib/netaddr/domain.hpp"
#include "platform/csrf/csrf.hpp"
#include "platform/http/message/multipart.hpp"

namespace orv::dashboard::portal::api {

log::Entry PortalLog() { return log::Shared().WithField("prefix", "portal"); }

namespace {

bool HasRouteParam(const http::Request& request, std::string_view name) {
  for (const auto& p : request.params) {
    if (p.name == name) return true;
  }
  return false;
}

}  // namespace

std::string GetPortalRoot(const http::Request& request) {
  const auto& conf = config::BorrowGlobal();
  const std::string base = web::GetPortalBasePath(conf);
  const bool org_segment = HasRouteParam(request, "OrgId") && !conf.UI.Cloud;
  const std::string_view org = org_segment ? request.Param("OrgId") : "";
  std::string root;
  root.reserve(org.size() + base.size() + 2);
  if (org_segment) root.append("/").append(org);
  root.append(base).append("/");
  return root;
}

namespace {

constexpr std::string_view kSessionNameEnd = "_portal";

}  // namespace

std::string GetSessionName(const PortalContext& ctx) {
  return ctx.OrgId + std::string(kSessionNameEnd);
}

std::optional<std::string> GetPortalOrgId(const http::Request& request) {
  if (HasRouteParam(request, "OrgId")) return std::string(request.Param("OrgId"));
  const std::string host = netaddr::CanonicalDomainHost(request.Host());
  if (auto domains = web::PortalMatchDomains()) {
    if (auto it = domains->find(host); it != domains->end()) return it->second;
  }
  users::ApiRegister all;
  if (!all.GetOrganisations() || all.Organisations.empty()) return std::nullopt;
  if (all.Organisations.size() > 1) {
    PortalLog().Warningf("There are {} organisations, first one is chosen.",
                         all.Organisations.size());
  }
  return all.Organisations.front().Id.Hex();
}

namespace {

// A thread's page data from one page to the next: the copies of the shared values it rendered
// last, each with the value it was copied from (held, so that its address cannot come round
// again as another value's).
struct ThreadPageData {
  Json data = Json::object();
  std::map<std::string, std::shared_ptr<const Json>, std::less<>> copied_from;

  // Everything but the copies of shared values goes, whatever the last page left (its render
  // may have ended in an exception): no value of one request reaches another's page.
  void DropRequestValues() {
    for (auto it = data.begin(); it != data.end();) {
      it = copied_from.contains(it.key()) ? std::next(it) : data.erase(it);
    }
  }

  // The copies of exactly the request's shared values, copying only those not copied before.
  void TakeShared(const std::map<std::string, std::shared_ptr<const Json>, std::less<>>& shared) {
    for (auto it = copied_from.begin(); it != copied_from.end();) {
      auto wanted = shared.find(it->first);
      if (wanted != shared.end() && wanted->second == it->second) {
        ++it;
        continue;
      }
      data.erase(it->first);
      it = copied_from.erase(it);
    }
    for (const auto& [key, value] : shared) {
      if (value && copied_from.try_emplace(key, value).second) data[key] = *value;
    }
  }
};

}  // namespace

void RenderPortalPage(PortalContext& ctx, std::string_view name, PageKeeping keeping) {
  auto set = PortalTemplates();
  // The key is written over this thread's last one (keeping its room) and copied only when a
  // page is kept by it: a page found costs no allocation for its key.
  thread_local std::string key_text;
  std::optional<std::string> key;
  if (keeping == PageKeeping::kSameForAnyoneSignedOut && !ctx.UserData &&
      KeptPageKeyInto(key_text, set, name, ctx.TemplateData, ctx.SharedTemplateData)) {
    if (auto html = KeptPortalPages().Find(key_text)) {
      ctx.TemplateData.clear();
      web::WriteHtmlPage(ctx.Response(), std::move(html));
      return;
    }
    key = key_text;
  }
  thread_local ThreadPageData page;
  page.DropRequestValues();
  page.TakeShared(ctx.SharedTemplateData);
  for (auto& [key_of_value, value] : ctx.TemplateData) page.data[key_of_value] = std::move(value);
  ctx.TemplateData.clear();
  auto html = set->Execute(name, page.data);
  page.DropRequestValues();
  if (html && key) {
    auto kept = std::make_shared<const std::string>(*html);
    KeptPortalPages().Keep(std::move(*key), set, ctx.SharedTemplateData, kept);
    // Told to the view its values came from, for the next page answered on the I/O thread.
    RequestOrganisationView(ctx)->kept_pages.Note(name, kept);
  }
  web::WriteHtmlPage(ctx.Response(), html);
}

namespace {

// Puts `value` under `key` in `into` and takes the key out of `other`: a template value is
// either the request's own or shared, never both.
template <class Into, class Other>
void PutTemplateValue(Into& into, Other& other, std::string_view key,
                      typename Into::mapped_type value) {
  if (auto there = other.find(key); there != other.end()) other.erase(there);
  auto at = into.lower_bound(key);
  if (at != into.end() && at->first == key) {
    at->second = std::move(value);
  } else {
    into.emplace_hint(at, std::string(key), std::move(value));
  }
}

}  // namespace

void SetData(PortalContext& ctx, std::string_view key, Json value) {
  PutTemplateValue(ctx.TemplateData, ctx.SharedTemplateData, key, std::move(value));
}

void SetSharedData(PortalContext& ctx, std::string_view key, std::shared_ptr<const Json> value) {
  PutTemplateValue(ctx.SharedTemplateData, ctx.TemplateData, key, std::move(value));
}

const Json* TemplateValue(const PortalContext& ctx, std::string_view key) {
  if (auto own = ctx.TemplateData.find(key); own != ctx.TemplateData.end()) return &own->second;
  auto shared = ctx.SharedTemplateData.find(key);
  return shared != ctx.SharedTemplateData.end() ? shared->second.get() : nullptr;
}

bool PortalConfigSwitchOn(const PortalContext& ctx, std::string_view name) {
  const Json* conf = TemplateValue(ctx, "PortalConfig");
  if (!conf || !conf->is_object()) return false;
  auto found = conf->find(name);
  return found != conf->end() && found->get<bool>();
}

std::string CsrfToken(const http::Request& request) { return platform::csrf::Token(request); }

Status VerifyCsrfValue(const http::Request& request, std::string_view sent) {
  if (!platform::csrf::VerifyToken(platform::csrf::Token(request), sent)) {
    return Fail(std::string(kCsrfTokenIncorrect));
  }
  return Ok();
}

Status VerifyCsrfToken(const http::Request& request) {
  return VerifyCsrfValue(request, request.FormValue("csrf_token"));
}

PortalSessionRead ReadPortalSession(const PortalContext& ctx) {
  return PortalCookieStore()->Get(ctx.Request(), GetSessionName(ctx));
}

std::string SessionDeveloperId(const PortalContext& ctx) {
  // Without a cookie of the portal's name nobody is signed in: most visitors of the pages
  // kept for anyone signed out. The name is written over this thread's last one.
  thread_local std::string name;
  name.assign(ctx.OrgId).append(kSessionNameEnd);
  if (!ctx.Request().Cookie(name)) return {};
  auto read = ReadPortalSession(ctx);
  auto it = read.session.Values.find(kDeveloperIdValue);
  return it == read.session.Values.end() ? std::string() : it->second;
}

std::optional<PortalDeveloper> LoadSessionDeveloper(const PortalContext& ctx) {
  return LoadOwnDeveloper(ctx, SessionDeveloperId(ctx));
}

std::optional<PortalDeveloper> LoadOwnDeveloper(const PortalContext& ctx, std::string_view id) {
  if (id.empty()) return std::nullopt;
  PortalDeveloper developer;
  if (!developer.GetById(id)) return std::nullopt;
  // A session counts only on the portal of the developer's own organisation.
  if (developer.OrgId != ctx.OrgId) return std::nullopt;
  return developer;
}

const PortalDeveloper* SignedInDeveloper(const PortalContext& ctx) { return ctx.UserData.get(); }

Status CreateLoginSession(const PortalDeveloper& developer, PortalContext& ctx) {
  auto read = ReadPortalSession(ctx);
  read.session.Values[std::string(kDeveloperIdValue)] = developer.Id.Hex();
  auto st = PortalCookieStore()->Save(ctx.Response(), GetSessionName(ctx), read.session);
  if (!st) {
    PortalLog().Error("[CREATE SESSION] Failed to write session: " + st.error().message);
  }
  return st;
}

std::string FormValues::First(std::string_view name) const {
  auto it = values.find(std::string(name));
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

const std::vector<std::string>& FormValues::All(std::string_view name) const {
  static const std::vector<std::string> kNone;
  auto it = values.find(std::string(name));
  return it == values.end() ? kNone : it->second;
}

Result<FormValues> ReadForm(const http::Request& request) {
  FormValues form;
  auto type = request.headers.Get("Content-Type");
  if (type.find("multipart/form-data") != std::string_view::npos) {
    auto parsed = http::ParseMultipartForm(request);
    if (!parsed) return std::unexpected(parsed.error());
    form.values = std::move(parsed->values);
    for (auto& [field, files] : parsed->files) {
      for (auto& file : files) form.values[field].push_back(std::move(file.content));
    }
  } else {
    form.values = request.PostForm();
  }
  for (const auto& [key, values] : request.QueryValues()) {
    auto& into = form.values[key];
    into.insert(into.end(), values.begin(), values.end());
  }
  return form;
}

std::string ObjectIdHexText(std::string_view hex) {
  return "ObjectIdHex(\"" + std::string(hex) + "\")";
}

}  // namespace orv::dashboard::portal::api
