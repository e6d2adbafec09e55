#pragma once
// Request contexts and the JSON answer envelopes.
//
// Every request that reaches the server's routers carries one shared state (the signed-in
// user's session, request values such as the audit action, the portal's page data). The
// context types are light views of that state, one per surface, built for each middleware
// and handler call:
//
//   router.Handle("GET", "/apis/:apiId", Handle<APIContext>(GetAPIDetail));
//   void GetAPIDetail(APIContext& ctx) {
//     auto id = ctx.Param("apiId");
//     ...
//     ctx.HandleError("API not found", 404);
//   }
//
// Middleware sets ctx.Session; everything later in the chain sees the same session.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::portal {
// A signed-in portal developer; defined by the portal.
struct PortalDeveloper;
}  // namespace orv::dashboard::portal

namespace orv::dashboard::web {

namespace http = orv::platform::http;
namespace router = orv::platform::router;
using record::Json;

// A signed-in dashboard user; defined by the session store.
struct UserSession;

// The JSON envelope of management-API answers: {"Status","Message","Meta"}.
struct ApiError {
  std::string Status;
  std::string Message;
  Json Meta;  // null when not given
};
ORV_RECORD(ApiError, (Status, "Status"), (Message, "Message"), (Meta, "Meta"));
// Appends ApiError{status, message, meta}'s JSON text without building the record: the form
// every management-API answer of the helpers below takes.
void AppendApiError(std::string& out, std::string_view status, std::string_view message,
                    const Json& meta);

// The envelope of a failed schema validation: ApiError followed by "Errors".
struct ApiValidationError {
  std::string Status;
  std::string Message;
  Json Meta;
  std::vector<std::string> Errors;  // null when empty
};
ORV_RECORD(ApiValidationError, (Status, "Status"), (Message, "Message"), (Meta, "Meta"),
           (Errors, "Errors", NullWhenEmpty()));

// What one request carries along its chain.
struct RequestState {
  std::shared_ptr<const UserSession> Session;
  std::map<std::string, std::string, std::less<>> values;  // e.g. "audit_action"
};

// The portal's additions to the shared state, filled by the portal middleware.
struct PortalState {
  std::shared_ptr<portal::PortalDeveloper> UserData;      // empty when nobody is signed in
  std::map<std::string, Json, std::less<>> TemplateData;  // handed to the page templates
  // Template values shared between requests (a kept view's), handed to the templates beside
  // TemplateData without a copy per request; a key set in TemplateData is not set here.
  std::map<std::string, std::shared_ptr<const Json>, std::less<>> SharedTemplateData;
  std::string OrgId;  // the organisation being served
};

// The context of the dashboard's own routes; every other context is one of these.
class Context {
 public:
  explicit Context(router::Exchange& exchange);

  http::Request& Request() const { return exchange_->request; }
  http::Response& Response() const { return exchange_->response; }
  router::Exchange& Exchange() const { return *exchange_; }
  std::string_view Param(std::string_view name) const { return exchange_->request.Param(name); }

  // A request value (such as "audit_action"); empty when not set.
  std::string_view Value(std::string_view key) const;
  void SetValue(std::string key, std::string value);

  // The error envelope {Status "Error"} with `code`.
  void HandleError(std::string_view message, int code);
  // The validation envelope; each entry is an error's text form, "(root):" removed.
  void HandleValidationError(std::string_view message, int code,
                             const std::vector<std::string>& errors);
  // The success envelope {Status "OK"}, status 200.
  void HandleOK(std::string_view message);
  void HandleExtendedOK(std::string_view message, const Json& meta);
  // The same with a text as the meta, written as the JSON string it is without a Json made.
  void HandleExtendedOK(std::string_view message, const std::string& meta);
  // A record's or a list's JSON text as the whole answer, status 200.
  void WriteJSON(const std::string& json);

  // The signed-in user's session; empty until an authentication middleware fills it.
  std::shared_ptr<const UserSession>& Session;

 private:
  Context(router::Exchange& exchange, RequestState& state);

  router::Exchange* exchange_;
  RequestState* state_;
};

class APIContext : public Context {
 public:
  using Context::Context;
};

class AdminContext : public Context {
 public:
  using Context::Context;
};

class OrvClientContext : public Context {
 public:
  using Context::Context;
};

class PortalContext : public Context {
 public:
  explicit PortalContext(router::Exchange& exchange);

  std::shared_ptr<portal::PortalDeveloper>& UserData;
  std::map<std::string, Json, std::less<>>& TemplateData;
  std::map<std::string, std::shared_ptr<const Json>, std::less<>>& SharedTemplateData;
  std::string& OrgId;

 private:
  // The request's state looked up once for every step's context.
  PortalContext(router::Exchange& exchange, PortalState& state);
};

template <class Ctx>
using HandlerOf = std::function<void(Ctx&)>;
template <class Ctx>
using MiddlewareOf = std::function<void(Ctx&, const router::Next&)>;

// Router steps from context-typed handlers and middleware.
template <class Ctx>
router::Handler Handle(HandlerOf<Ctx> handler) {
  return [handler = std::move(handler)](router::Exchange& ex) {
    Ctx ctx(ex);
    handler(ctx);
  };
}
template <class Ctx>
router::Middleware Use(MiddlewareOf<Ctx> middleware) {
  return [middleware = std::move(middleware)](router::Exchange& ex, const router::Next& next) {
    Ctx ctx(ex);
    middleware(ctx, next);
  };
}

// Where envelope writers report error answers (job, event); nothing until instrumentation
// installs a recorder at start.
using EventRecorder = std::function<void(std::string_view job, std::string_view event)>;
void SetEventRecorder(EventRecorder recorder);

// Whether requests are audited: the audit log is on or has a path.
bool AuditOn();

// The handler to register for a management-API or admin-API route: when auditing is on (by
// the configuration at build time), it first stores `action_name` as the request's
// "audit_action"; otherwise the handler itself.
HandlerOf<APIContext> ActionHandler(HandlerOf<APIContext> handler, std::string action_name);
HandlerOf<AdminContext> ActionAdminHandler(HandlerOf<AdminContext> handler,
                                           std::string action_name);

// True when `org_id` is empty (without a lookup) or names a stored organisation; otherwise
// answers 400 and gives false. `find` tells whether an organisation with that id exists.
bool CheckOrgExists(Context& ctx, std::string_view org_id,
                    const std::function<bool(std::string_view)>& find);

// The plain-text error answer: text and a line break, with "nosniff".
void PlainTextError(http::Response& response, std::string_view text, int code);

// The page redirect: 302 to `to`.
void Redirect(http::Response& response, std::string_view to);

}  // namespace orv::dashboard::web
