/*
 * Runs a script hook on a request and carries out what it returns. ProcessRequest reads the body,
 * hands request, session and API to the VM as JSON, decodes the returned object, changes the
 * request from it, and then either answers, fails or lets the chain go on. If the request cannot
 * be encoded, the call fails or the result cannot be decoded, that is logged and the request goes
 * on; a body too large for the script is refused with 413 instead.
 */
#include "gatewaylib/jsvm/steps/js_middleware.hpp"

#include <chrono>

#include "gatewaylib/jsvm/steps/forced_response.hpp"
#include "gatewaylib/jsvm/scriptapi/script_json.hpp"
#include "gatewaylib/jsvm/steps/session_meta.hpp"
#include "gatewaylib/jsvm/steps/vm_return_object.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using middleware::Outcome;

// The request's new target: the returned URL's path (the part after an authority) and query
// changed as asked. False when the URL is not a request URI.
bool ApplyUrl(platform::http::Request& request, const MiniRequestObject& in) {
  const std::string& url = in.URL;
  // Accepts a path that starts with a slash or a full URL with a scheme; an empty or relative one
  // is refused before the request is touched.
  if (url.empty() || (url.front() != '/' && url.find("://") == std::string::npos)) return false;
  std::string_view target = platform::http::TargetRawPath(url);
  std::string_view raw_path = target.substr(0, target.find('?'));
  std::string raw_query;
  if (auto q = url.find('?'); q != std::string::npos) raw_query = url.substr(q + 1);
  platform::http::Values query = platform::http::ParseQuery(raw_query);
  // The order decides: delete, then replace, then append. "/a?x=1&y=2" with x deleted, y=3 added
  // and y extended by 4 ends as "/a?y=3&y=4", and a name both deleted and added keeps the added
  // value.
  for (const auto& name : in.DeleteParams) query.erase(name);
  for (const auto& [name, value] : in.AddParams) query[name] = {value};
  for (const auto& [name, values] : in.ExtendedParams) {
    auto& into = query[name];
    into.insert(into.end(), values.begin(), values.end());
  }
  // The target is first cut to its path, so the split below finds no query; the changed one is
  // then put back by SetRawQuery.
  request.target = std::string(raw_path);
  std::string ignored;
  platform::http::SplitTarget(request.target, request.path, ignored);
  request.SetRawQuery(request::EncodeQuery(query));
  return true;
}

// A body the script's heap cannot hold: refused rather than let past the script.
Outcome BodyTooLarge() { return Outcome::Failed("Request body too large", 413); }

void ApplyHeaders(platform::http::Request& request, const MiniRequestObject& in) {
  // Deletes come first, so a header named in both lists ends up set.
  for (const auto& name : in.DeleteHeaders) request.headers.Del(request::CanonicalHeaderKey(name));
  for (const auto& [name, value] : in.SetHeaders) {
    request.headers.Set(request::CanonicalHeaderKey(name), value);
  }
}

}  // namespace

Outcome JSMiddleware::ProcessRequest(middleware::Exchange& x, const middleware::Json&) {
  const auto started = std::chrono::steady_clock::now();
  if (!vm_) return Outcome::Next();
  const auto& log = vm_->Host().log;
  if (auto body = middleware::ReadWholeBody(x.request, JSVM::kMaxScriptBody); !body) {
    if (body.error().code == 413) return BodyTooLarge();
    // Other read errors do not stop the step: the script runs on the body as it now stands.
    log.WithError(body.error().message).Error("Failed to read request body");
  }
  // Measures the body itself, whatever the read above reported.
  if (x.request.body.size() > JSVM::kMaxScriptBody) return BodyTooLarge();
  std::optional<std::string> request_json = MiniRequestJson(x.request);
  if (!request_json) {
    log.Error("Failed to encode request object for dynamic middleware");
    return Outcome::Next();
  }
  const bool with_session = !mode_.pre && mode_.use_session;
  const user::SessionState empty;
  // Three cases: the empty session when the hook does not ask for one, null when it asks but the
  // context has none, else the context's own. The pointer is borrowed, so it must not be used
  // after SetSession below.
  const user::SessionState* session = &empty;
  if (with_session) session = x.context.Session().get();
  std::string session_text;
  std::string_view session_json = vm_->EmptySessionText();
  if (session != &empty) {
    session_text = session != nullptr ? record::ToJson(*session) : "null";
    // This is a view, so `session_text` has to outlive the call; the same goes for `spec_scratch`
    // below.
    session_json = session_text;
  }
  std::string spec_scratch;
  std::string_view spec_json = vm_->SpecText(x.api.spec.get(), log, spec_scratch);
  const bool debug = log.Enabled(log::Level::Debug);
  if (debug) log.Debug("Running: " + class_name_);
  // The script gets the body as raw bytes, not as base64, in place of the empty "Body" in the
  // request JSON.
  const RawMember body{"Body", x.request.body};
  auto value = vm_->CallOnCopy(call_name_, {*request_json, session_json, spec_json}, &body);
  if (!value) {
    // With a body present, running out of memory is blamed on its size and answered with 413.
    // Without one it is logged below like other script errors.
    if (value.error().Is(ErrorKind::kExhausted) && !x.request.body.empty()) {
      log.WithError(value.error().message).Error("JS middleware ran out of memory");
      return BodyTooLarge();
    }
    if (value.error().Is(ErrorKind::kTimeout)) {
      log.Error("JS middleware timed out after " + DurationText(vm_->Timeout()));
    } else {
      log.WithError(value.error().message).Error("Failed to run JS middleware");
    }
    return Outcome::Next();
  }
  auto decoded = DecodeVMReturnObject(*value);
  if (!decoded) {
    log.WithError(decoded.error().message)
        .Error("Failed to decode middleware request data on return from VM. Returned data: " +
               *value);
    return Outcome::Next();
  }
  VMReturnObject& returned = *decoded;
  const MiniRequestObject& in = returned.Request;
  // Unlike the body passed in, the returned one is base64: "YWJj" becomes "abc". With IgnoreBody
  // set, the request keeps the body it had.
  if (!in.IgnoreBody) {
    // A body that is not base64 is taken as far as it decodes.
    middleware::ReplaceBody(x.request, base64::StdDecodePrefix(in.Body));
  }
  // An unusable URL ends the step here, so headers, session metadata and overrides are not
  // applied, though the body may already be replaced.
  if (!ApplyUrl(x.request, in)) return Outcome::Next();
  ApplyHeaders(x.request, in);
  if (with_session) ApplySessionMeta(x.context, returned.SessionMeta);
  if (debug) {
    log.Debug("JSVM middleware execution took: (ns) " +
              std::to_string(
                  std::chrono::nanoseconds(std::chrono::steady_clock::now() - started).count()));
  }
  ScriptOverrides overrides = in.ReturnOverrides;
  // The error text wins when a script sets both.
  if (!overrides.ResponseError.empty()) overrides.ResponseBody = overrides.ResponseError;
  // 0 means the script asked for no answer and is let through; 99 or 600, for example, becomes a
  // 500.
  if (overrides.ResponseCode != 0 && !ValidScriptStatus(overrides.ResponseCode)) {
    log.Error("JS middleware returned an invalid status code: " +
              std::to_string(overrides.ResponseCode));
    return Outcome::Failed("Middleware error", 500);
  }
  // A 403, say, goes out through the chain's error handling, with the script's headers put on the
  // response beforehand. With OverrideError set, the same 403 is written below as the script gave
  // it.
  if (overrides.ResponseCode >= 400 && !overrides.OverrideError) {
    for (const auto& [name, value] : overrides.ResponseHeaders) {
      x.response.Header().Set(request::CanonicalHeaderKey(name), value);
    }
    return Outcome::Failed(overrides.ResponseBody, overrides.ResponseCode);
  }
  if (overrides.ResponseCode != 0) {
    ScriptResponse forced{overrides.ResponseBody,
                          {overrides.ResponseHeaders.begin(), overrides.ResponseHeaders.end()},
                          overrides.ResponseCode};
    // Before authentication the API's response handlers are skipped. An answer that loops
    // ("orv://" redirect) writes nothing: the request goes on to the chain's end, which sends
    // it to the loop's target, rather than end unanswered.
    if (ForceResponse(x, forced, session, mode_.pre ? nullptr : proxy_.get())) {
      return Outcome::Answered();
    }
  }
  // Reached when nothing was answered. Only an authentication hook may set the session, and only
  // if the script returned one.
  if (mode_.auth && returned.Session) {
    // The context fills an empty key hash from the token it is left with.
    auto authenticated = std::make_shared<user::SessionState>(std::move(*returned.Session));
    (void)x.context.SetSession(std::move(authenticated), returned.AuthValue, true);
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::jsvm
