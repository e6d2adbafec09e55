/*
 * Writes the dashboard's JSON answers and carries state from middleware to handlers. A Context is
 * a thin view on the RequestState that its Exchange holds, so values set through one go into that
 * state and not into the Context itself. Envelope answers are built in a per-thread buffer, and
 * error answers also report their code to a process-wide recorder. The action wrappers leave a
 * name among the request's values before the handler runs.
 */
#include "dashboard/web/context.hpp"

#include <mutex>
#include <shared_mutex>

#include "config/global.hpp"
#include "lib/record/json_writer.hpp"

namespace orv::dashboard::web {
namespace {

// Requests share the lock while they report events; replacing the recorder takes it exclusively.
struct Recorder {
  std::shared_mutex mu;
  EventRecorder record;
};

Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

void RecordEvent(std::string_view job, int code) {
  auto& r = TheRecorder();
  std::shared_lock lock(r.mu);
  // Calling an empty std::function throws, so events are dropped until a recorder is set. The call
  // runs under the shared lock, so a recorder must not call SetEventRecorder, which would wait for
  // that same lock.
  if (r.record) r.record(job, std::to_string(code));
}

void WriteJson(http::Response& response, int code, std::string_view body, bool explicit_status) {
  response.Header().SetView("Content-Type", "application/json");
  // Without an explicit status `code` goes unused here and the response is left to its own
  // default.
  if (explicit_status) response.WriteHeader(code);
  response.Write(body);
}

// An envelope's JSON text as the answer, written by `write` into this thread's buffer: the
// text is copied into the answer at once, so the buffer is free again for the next answer.
template <class Write>
void WriteEnvelope(http::Response& response, int code, bool explicit_status, Write write) {
  // Clearing keeps the buffer's capacity, so later answers on this thread rarely allocate. Above
  // 64 KiB it is given back at the end, or one huge answer would hold its memory for the life of
  // the thread. `write` must not produce another envelope itself, since that would clear the text
  // it is building.
  constexpr std::size_t kKeptBytes = 64 * 1024;
  thread_local std::string body;
  body.clear();
  write(body);
  WriteJson(response, code, body, explicit_status);
  if (body.capacity() > kKeptBytes) std::string().swap(body);
}

// Answers the ApiError envelope with these members.
void WriteApiError(http::Response& response, int code, bool explicit_status,
                   std::string_view status, std::string_view message, const Json& meta) {
  WriteEnvelope(response, code, explicit_status,
                [&](std::string& out) { AppendApiError(out, status, message, meta); });
}

constexpr std::string_view kAuditAction = "audit_action";

}  // namespace

bool AuditOn() {
  auto conf = config::Global();
  // Either setting is enough: a log path turns auditing on even when Enabled is false.
  return conf->Audit.Enabled || !conf->Security.AuditLogPath.empty();
}

// Appends to `out` without clearing it. Status and message are escaped, so quotes in a message
// can't break the envelope.
void AppendApiError(std::string& out, std::string_view status, std::string_view message,
                    const Json& meta) {
  out += R"({"Status":)";
  record::AppendJsonString(out, status);
  out += R"(,"Message":)";
  record::AppendJsonString(out, message);
  out += R"(,"Meta":)";
  record::EncodeValue(out, meta);
  out += '}';
}

Context::Context(router::Exchange& exchange) : Context(exchange, exchange.Get<RequestState>()) {}

Context::Context(router::Exchange& exchange, RequestState& state)
    : Session(state.Session), exchange_(&exchange), state_(&state) {}

std::string_view Context::Value(std::string_view key) const {
  auto it = state_->values.find(key);
  // A missing key and an empty value look the same to the caller. The view points into the stored
  // string, so setting that key again can leave it dangling.
  return it == state_->values.end() ? std::string_view{} : std::string_view(it->second);
}

void Context::SetValue(std::string key, std::string value) {
  state_->values.insert_or_assign(std::move(key), std::move(value));
}

void Context::HandleError(std::string_view message, int code) {
  WriteApiError(Response(), code, true, "Error", message, nullptr);
  if (code != 200) RecordEvent("DashSystemAPIError", code);
}

void Context::HandleValidationError(std::string_view message, int code,
                                    const std::vector<std::string>& errors) {
  ApiValidationError envelope{"Error", std::string(message), nullptr, {}};
  for (std::string text : errors) {
    // Cuts out the 7 characters of the marker wherever they occur, and each round shortens the
    // text, so the loop ends. "(root): String length" becomes " String length", with the space
    // kept.
    for (size_t at; (at = text.find("(root):")) != std::string::npos;) text.erase(at, 7);
    envelope.Errors.push_back(std::move(text));
  }
  WriteEnvelope(Response(), code, true,
                [&](std::string& out) { record::EncodeValue(out, envelope); });
  if (code != 200) RecordEvent("SystemValidationError", code);
}

void Context::HandleOK(std::string_view message) {
  WriteApiError(Response(), 200, false, "OK", message, nullptr);
}

void Context::HandleExtendedOK(std::string_view message, const Json& meta) {
  WriteApiError(Response(), 200, false, "OK", message, meta);
}

// The text is sent as a quoted JSON string: a meta of {"a":1} arrives as "{\"a\":1}", not as an
// object.
void Context::HandleExtendedOK(std::string_view message, const std::string& meta) {
  WriteEnvelope(Response(), 200, false, [&](std::string& out) {
    out += R"({"Status":"OK","Message":)";
    record::AppendJsonString(out, message);
    out += R"(,"Meta":)";
    record::AppendJsonString(out, meta);
    out += '}';
  });
}

void Context::WriteJSON(const std::string& json) { WriteJson(Response(), 200, json, true); }

PortalContext::PortalContext(router::Exchange& exchange)
    : PortalContext(exchange, exchange.Get<PortalState>()) {}

PortalContext::PortalContext(router::Exchange& exchange, PortalState& state)
    : Context(exchange),
      UserData(state.UserData),
      TemplateData(state.TemplateData),
      SharedTemplateData(state.SharedTemplateData),
      OrgId(state.OrgId) {}

void SetEventRecorder(EventRecorder recorder) {
  auto& r = TheRecorder();
  // Waits until events being recorded have finished, so the old recorder is not replaced in the
  // middle of a call.
  std::unique_lock lock(r.mu);
  r.record = std::move(recorder);
}

HandlerOf<APIContext> ActionHandler(HandlerOf<APIContext> handler, std::string action_name) {
  // Decided once, when the handler is wrapped: switching auditing on later does not affect
  // handlers already returned from here.
  if (!AuditOn()) return handler;
  return [handler = std::move(handler), action = std::move(action_name)](APIContext& ctx) {
    // Set before the handler runs, so the name is there even if the handler answers early.
    ctx.SetValue(std::string(kAuditAction), action);
    handler(ctx);
  };
}

HandlerOf<AdminContext> ActionAdminHandler(HandlerOf<AdminContext> handler,
                                           std::string action_name) {
  if (!AuditOn()) return handler;
  return [handler = std::move(handler), action = std::move(action_name)](AdminContext& ctx) {
    ctx.SetValue(std::string(kAuditAction), action);
    handler(ctx);
  };
}

// An empty id passes without calling `find`. On false the 400 answer has already been written, so
// the caller should return without writing another.
bool CheckOrgExists(Context& ctx, std::string_view org_id,
                    const std::function<bool(std::string_view)>& find) {
  if (org_id.empty()) return true;
  if (find(org_id)) return true;
  ctx.HandleError(
      "User object validation failed, there is no org with given org ID: " + std::string(org_id),
      400);
  return false;
}

void Redirect(http::Response& response, std::string_view to) {
  response.Header().Set("Location", to);
  response.WriteHeader(302);
}

void PlainTextError(http::Response& response, std::string_view text, int code) {
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers to keep to the declared plain text and not guess HTML from the content.
  response.Header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(code);
  response.Write(text);
  response.Write("\n");
}

}  // namespace orv::dashboard::web
