#pragma once
// What every portal page shares: the portal root and session name of the request, the
// organisation a request is for, the page render from the portal templates with the
// request's template data, the CSRF token of a form, and the signed-in developer's session.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/cookie_store.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::portal::api {

using record::Json;
using web::PortalContext;
namespace http = platform::http;

inline constexpr std::string_view kCsrfTokenIncorrect = "CSRF token incorrect";
inline constexpr std::string_view kPortalPasswordSchema = "./schemas/developer_password.json";

// The log entries of the portal pages.
log::Entry PortalLog();

// The portal root: "/" and the route's "OrgId" (unless ui.cloud is on), the portal base path,
// then "/".
std::string GetPortalRoot(const http::Request& request);
// The organisation's portal cookie: its id followed by "_portal".
std::string GetSessionName(const PortalContext& ctx);
// The organisation a request is for: the route's "OrgId", the host (port removed) in the
// portal domains, or the first stored organisation; none when there is no organisation.
std::optional<std::string> GetPortalOrgId(const http::Request& request);

// Whether a page may be kept (kept_pages.hpp) for the next request nobody is signed in to:
// only a page whose every value is the organisation's content, the request's place and other
// small values (no form's token) is worth keeping.
enum class PageKeeping { kRenderEachTime, kSameForAnyoneSignedOut };

// Renders the portal template `name` with the request's template data, which it takes (the
// page is the request's last step), and its shared values: each thread keeps its copy of the
// shared values it rendered last, so a kept view's values (the catalogue's entries) are copied
// once per thread and view, not for every page.
void RenderPortalPage(PortalContext& ctx, std::string_view name,
                      PageKeeping keeping = PageKeeping::kRenderEachTime);
// Sets one template value from any record or JSON value. The key's text is copied only when
// the request has no value of that name yet.
void SetData(PortalContext& ctx, std::string_view key, Json value);
template <class T>
void SetData(PortalContext& ctx, std::string_view key, const T& value) {
  SetData(ctx, key, record::ToJsonValue(value));
}
inline void SetData(PortalContext& ctx, std::string_view key, const char* value) {
  SetData(ctx, key, Json(value));
}
// Sets one template value shared between requests; it must not change while any holds it.
void SetSharedData(PortalContext& ctx, std::string_view key, std::shared_ptr<const Json> value);

// The request's template value `key`, its own or shared; null when not set.
const Json* TemplateValue(const PortalContext& ctx, std::string_view key);
// Whether the template data's portal configuration ("PortalConfig") has the switch on.
bool PortalConfigSwitchOn(const PortalContext& ctx, std::string_view name);

// The request's masked CSRF token for a form (empty outside the CSRF check).
std::string CsrfToken(const http::Request& request);
// None when `sent` is a valid form of the request's CSRF token; else "CSRF token incorrect".
Status VerifyCsrfValue(const http::Request& request, std::string_view sent);
// VerifyCsrfValue with the form value "csrf_token".
Status VerifyCsrfToken(const http::Request& request);

// The organisation's portal session of the request (a new one when unreadable).
PortalSessionRead ReadPortalSession(const PortalContext& ctx);
// The developer id the portal session holds; empty when nobody is signed in.
std::string SessionDeveloperId(const PortalContext& ctx);
// The developer of the session when it belongs to this portal's organisation.
std::optional<PortalDeveloper> LoadSessionDeveloper(const PortalContext& ctx);
// The developer of id `id` (as the session named it) when it belongs to this portal's
// organisation; none for an empty id.
std::optional<PortalDeveloper> LoadOwnDeveloper(const PortalContext& ctx, std::string_view id);
// The developer as loaded by the chain (UserData); null when nobody is signed in.
const PortalDeveloper* SignedInDeveloper(const PortalContext& ctx);

// Stores the developer's id in the organisation's portal session and writes the cookie.
Status CreateLoginSession(const PortalDeveloper& developer, PortalContext& ctx);

// The form's text values of a POST: URL-encoded or multipart (file parts by their content),
// the query's values after them. Nullopt when a multipart body is malformed or too large.
struct FormValues {
  http::Values values;
  std::string First(std::string_view name) const;
  const std::vector<std::string>& All(std::string_view name) const;
};
Result<FormValues> ReadForm(const http::Request& request);

// "ObjectIdHex(\"<hex>\")": an id as the log lines name it.
std::string ObjectIdHexText(std::string_view hex);

}  // namespace orv::dashboard::portal::api
