#pragma once
// The audit log: one entry per dynamic answer of the dashboard, the management and admin APIs
// and the portal (who, from where, which action, method, path, status and the masked change),
// appended to one file in text blocks or JSON lines.
//
//   InitAuditLog();                                  // once at start, after the configuration
//   registry.SetRouterWrapper(AuditHandler);         // around every mounted router
//   PutAuditDiffToReqCtx(ctx, &before, &after);      // in handlers that change stored objects
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "dashboard/web/context.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::access {

namespace router = platform::router;
namespace http = platform::http;
using web::Context;
using web::RequestState;

// An entry that could not be written is logged and counted as this event of this job.
inline constexpr std::string_view kAuditJob = "AuditLog";
inline constexpr std::string_view kAuditWriteFailedEvent = "write_failed";

// Opens the log named by the configuration (audit.*, or the older security.audit_log_path)
// for appending, created with mode 0600; without one, or when it cannot be opened, auditing
// is off. A later call replaces the earlier state.
void InitAuditLog();
// Whether entries are being written.
bool AuditLogOpen();

// Serves the router and writes the request's entry afterwards.
http::Handler AuditHandler(const router::Router& inner);

// True for the paths that are never audited (node registration and pings, the node API under
// "/system", two static files).
bool DisableAudit(const http::Request& request);

// The caller's e-mail address and organisation.
std::pair<std::string, std::string> UserEmailAndOrgFromRequest(const http::Request& request,
                                                               const RequestState& state);

// Stores on the request the masked change from `old_json` to `new_json` ("null" for an absent
// object), for the request's entry. A later call replaces an earlier one.
void PutAuditDiffToReqCtx(Context& ctx, std::string_view old_json, std::string_view new_json);

template <class Old, class New>
void PutAuditDiffToReqCtx(Context& ctx, const Old* old_object, const New* new_object) {
  if (!AuditLogOpen()) return;
  PutAuditDiffToReqCtx(ctx, old_object ? record::ToJson(*old_object) : std::string("null"),
                       new_object ? record::ToJson(*new_object) : std::string("null"));
}

// The e-mail address of the portal developer signed in to `org_id`'s portal by this request's
// cookie; installed by the portal. Empty when nobody is signed in.
using PortalDeveloperLookup =
    std::function<std::string(const http::Request& request, std::string_view org_id)>;
void SetPortalDeveloperLookup(PortalDeveloperLookup lookup);

}  // namespace orv::dashboard::access
