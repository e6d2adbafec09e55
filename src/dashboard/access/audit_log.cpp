/*
 * Writes one entry per audited request, appended to a single file. InitAuditLog opens the file and
 * publishes it with its options as one immutable state; a null state means auditing is off.
 * AuditHandler runs the wrapped router first and builds the entry afterwards, when the status and
 * the sent headers are known. Along the way the action, the masked diff and, after a logout, the
 * caller are left in the request's string values under the names defined here. InitAuditLog may
 * run again while requests are served, since a request keeps the state it loaded at its start.
 */
#include "dashboard/access/audit_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <re2/re2.h>

#include "config/global.hpp"
#include "dashboard/access/audit_diff.hpp"
#include "dashboard/access/audit_mask.hpp"
#include "dashboard/access/audit_record.hpp"
#include "dashboard/access/auth_token.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "dashboard/web/routes.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/files/files.hpp"

namespace orv::dashboard::access {

using web::PortalMatchDomains;

namespace {

auto AuditLogger() { return orv::log::Get().WithField("prefix", "audit"); }

constexpr std::string_view kAuditAction = "audit_action";
constexpr std::string_view kAuditDiff = "audit_diff";
constexpr std::string_view kAuditUserEmail = "audit_user_email";
constexpr std::string_view kAuditOrgId = "audit_org_id";
// Compared whole with the Cache-Control header that was sent, so it must match the no-cache
// layer's value to the letter; otherwise AuditHandler writes nothing.
constexpr std::string_view kNoCache = "no-store, no-cache, private";
constexpr std::string_view kAuditWriteFailed = "Could not write the audit log entry";

// DisableAudit matches these as prefixes, so paths below /system are covered too.
constexpr std::array<std::string_view, 5> kNeverAudited = {
    "/register/node", "/register/ping", "/system", "/styles/sb-admin.css", "/favicon.ico"};

// Owns the descriptor. Requests share it through shared_ptr, so the file of a replaced state is
// closed only when the last request using it has finished.
struct AuditState {
  int fd = -1;
  bool json = false;
  bool detailed = false;
  ~AuditState() {
    if (fd >= 0) ::close(fd);
  }
};

std::atomic<std::shared_ptr<const AuditState>> audit_state;

std::shared_mutex portal_lookup_mu;
PortalDeveloperLookup portal_lookup;

std::string HostWithoutPort(std::string_view host) {
  auto split = netaddr::SplitHostPort(host);
  return split ? split->host : std::string(host);
}

std::string OrgFromPortalRequest(const http::Request& r) {
  // The pattern is not anchored: /org7/portal/apis gives org7. The path goes first; the host,
  // without its port, is looked up among the portal domains only when the path has no match.
  static const re2::RE2 portal_path("/([^/]+)/portal");
  std::string org;
  if (re2::RE2::PartialMatch(r.path, portal_path, &org)) return org;
  if (auto domains = PortalMatchDomains()) {
    if (auto it = domains->find(HostWithoutPort(r.Host())); it != domains->end()) return it->second;
  }
  return {};
}

void WriteEntry(const AuditState& state, const auditRecord& rec) {
  std::string line = state.json ? rec.AsJSON() : rec.AsText();
  // Both forms already end in a newline, so this one leaves a blank line after a JSON entry.
  line += '\n';
  // One write per entry on a file opened for appending: entries never interleave. A failed
  // write loses the entry but not the request: it is logged (a full disk fails every write,
  // so at most once a second) and counted.
  if (auto written = platform::files::WriteAll(state.fd, line); !written) {
    AuditLogger().WithError(written.error().message).ErrorLimited(kAuditWriteFailed);
    services::Instrument().NewJob(kAuditJob).Event(kAuditWriteFailedEvent);
  }
}

}  // namespace

void InitAuditLog() {
  auto conf = config::Global();
  auto state = std::make_shared<AuditState>();
  std::string path;
  if (conf->Audit.Enabled) {
    std::string format = conf->Audit.Format;
    if (format != "json" && format != "text") {
      AuditLogger()
          .WithField("format", format)
          .Warning("Invalid audit log format, forcing to use 'text'");
      format = "text";
    }
    state->json = format == "json";
    state->detailed = conf->Audit.DetailedRecording;
    path = conf->Audit.Path;
  } else if (conf->Security.AuditLogPath.empty()) {
    AuditLogger().Info("Audit log is disabled in config");
    audit_state.store(nullptr);
    return;
  } else {
    // The older setting has no options of its own, so format and detail keep their defaults: text,
    // without dumps.
    path = conf->Security.AuditLogPath;
  }
  // The log holds who did what: only the server's own user may read it.
  state->fd =
      path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (state->fd < 0) {
    // With an empty path open() was not called and errno says nothing about it, so the reason is
    // given directly.
    const char* reason = path.empty() ? std::strerror(ENOENT) : std::strerror(errno);
    AuditLogger().Errorf("error opening audit log file: open {}: {}", path, reason);
    audit_state.store(nullptr);
    return;
  }
  // Published only once it is filled in, so no request sees a state without its file or options.
  audit_state.store(std::move(state));
}

bool AuditLogOpen() { return audit_state.load() != nullptr; }

bool DisableAudit(const http::Request& request) {
  for (auto prefix : kNeverAudited) {
    if (std::string_view(request.path).starts_with(prefix)) return true;
  }
  return false;
}

void SetPortalDeveloperLookup(PortalDeveloperLookup lookup) {
  std::unique_lock lock(portal_lookup_mu);
  portal_lookup = std::move(lookup);
}

std::pair<std::string, std::string> UserEmailAndOrgFromRequest(const http::Request& request,
                                                               const RequestState& state) {
  // A token settles the source: even if its session is gone, the portal is not asked. Only
  // requests without one are taken for portal requests.
  const std::string token = GetAuthToken(request);
  if (!token.empty()) {
    // The chain has usually loaded the session already; otherwise (a page route, or a session
    // that logout has just ended) ask the store, then the values logout left.
    if (state.Session) return {state.Session->UserData.EmailAddress, state.Session->UserData.OrgID};
    if (auto session = UserSessions.GetSession(token)) {
      return {session->UserData.EmailAddress, session->UserData.OrgID};
    }
    auto value = [&](std::string_view key) {
      auto it = state.values.find(key);
      return it == state.values.end() ? std::string() : it->second;
    };
    return {value(kAuditUserEmail), value(kAuditOrgId)};
  }
  std::string org = OrgFromPortalRequest(request);
  if (org.empty()) return {};
  std::string email;
  {
    std::shared_lock lock(portal_lookup_mu);
    // The lock is held during the call, so the installed function must not call
    // SetPortalDeveloperLookup itself.
    if (portal_lookup) email = portal_lookup(request, org);
  }
  return {email, org};
}

http::Handler AuditHandler(const router::Router& inner) {
  // Keeps a reference, so the router must outlive the handler.
  return [&inner](http::Request& request, http::Response& response) {
    auto state = audit_state.load();
    const bool audited = state && !DisableAudit(request);
    router::Exchange exchange(request, response);
    RequestState request_state;  // held here, so that the request allocates none for it
    exchange.Put(request_state);
    inner.Serve(exchange);
    if (!audited) return;

    // Only answers that went through the no-cache layer (no static files) are audited.
    if (response.SentHeaders().Get("Cache-Control") != kNoCache) return;

    const RequestState& req_state = exchange.Get<RequestState>();
    auto value = [&](std::string_view key) {
      auto it = req_state.values.find(key);
      return it == req_state.values.end() ? std::string() : it->second;
    };
    auditRecord rec;
    auto now = std::chrono::system_clock::now();
    rec.Timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    rec.Date = Rfc1123Local(rec.Timestamp);
    rec.ReqID = uuid::NewV4();
    rec.IP = web::GetIPFromRequest(request);
    std::tie(rec.User, rec.OrgID) = UserEmailAndOrgFromRequest(request, req_state);
    rec.URL = MaskPath(request.path, request.params);
    // An empty path is recorded as "/".
    if (!rec.URL.starts_with('/')) rec.URL.insert(rec.URL.begin(), '/');
    rec.Action = value(kAuditAction);
    rec.Diff.text = value(kAuditDiff);
    rec.Method = request.method;
    // An answer for which nothing was written counts as 200.
    rec.Status = response.Written() ? response.Status() : 200;
    if (state->detailed) {
      rec.RequestDump = MaskedRequestDump(request);
      rec.ResponseDump = MaskedResponseDump(rec.Status, response.SentHeaders());
    }
    WriteEntry(*state, rec);
  };
}

void PutAuditDiffToReqCtx(Context& ctx, std::string_view old_json, std::string_view new_json) {
  if (!AuditLogOpen() || DisableAudit(ctx.Request())) return;
  auto diff = GetJSONDiff(old_json, new_json);
  if (!diff) {
    // The request goes on, and whatever diff was stored before stays.
    AuditLogger().WithError(diff.error().message).Error("Could not get JSON diff");
    return;
  }
  // This tests for empty text, not for an empty patch: when nothing changed the diff is {} and is
  // stored, which keeps "no change" apart from "no diff recorded".
  if (diff->empty()) return;
  // Masked before it is stored, so the clear text of the change does not travel with the request.
  ctx.SetValue(std::string(kAuditDiff), MaskJson(*diff));
}

}  // namespace orv::dashboard::access
