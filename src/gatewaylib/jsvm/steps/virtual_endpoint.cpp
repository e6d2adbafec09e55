/*
 * Answers a request from a script: the matching rule gives the entry, the request, session and API
 * spec become JSON texts, and a copy of the VM runs the function on them. Its returned text is
 * decoded, its meta data applied to the session, and its response written and recorded.
 * ServeHTTPForCache turns every failure into an empty result, which ProcessRequest maps to either
 * the next step or a 500.
 */
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"

#include <chrono>

#include "gatewaylib/jsvm/scriptapi/script_json.hpp"
#include "gatewaylib/jsvm/steps/session_meta.hpp"
#include "gatewaylib/jsvm/steps/vm_response_object.hpp"
#include "gatewaylib/middleware/parse_form.hpp"
#include "gatewaylib/middleware/record_hit.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using middleware::Outcome;

// The result points into the matched rule rather than to a copy, so it must not outlive that rule;
// null when no virtual path matches.
const apidef::VirtualMeta* RequestEntry(middleware::Exchange& x) {
  const apispec::URLSpec* rule =
      middleware::MatchingRule(x, apispec::URLStatus::kVirtualPath);
  return rule != nullptr ? &rule->VirtualPathSpec : nullptr;
}

}  // namespace

std::optional<std::string> VirtualRequestJson(const platform::http::Request& request) {
  std::string out;
  // Only a capacity hint: the target counts twice because its query comes back under Params.
  // Escaping can still make the text longer.
  out.reserve(512 + request.body.size() + request.target.size() * 2);
  out += "{\"Headers\":";
  if (!AppendHeaderLists(out, request.headers)) return std::nullopt;
  out += ",\"Body\":";
  if (!AppendScriptString(out, request.body)) return std::nullopt;
  out += ",\"URL\":";
  if (!AppendScriptString(out, request.target)) return std::nullopt;
  out += ",\"Params\":";
  const platform::http::Values& form = request.PostForm();
  if (form.empty()) {
    if (!AppendValueLists(out, request.QueryValues())) return std::nullopt;
  } else {
    platform::http::Values params = request.QueryValues();
    // Form values go after the query's under the same name: "?a=1" with a form "a=2" gives "a" the
    // list 1, 2.
    for (const auto& [name, values] : form) {
      auto& into = params[name];
      into.insert(into.end(), values.begin(), values.end());
    }
    if (!AppendValueLists(out, params)) return std::nullopt;
  }
  out += request.tls ? ",\"Scheme\":\"https\"}" : ",\"Scheme\":\"http\"}";
  return out;
}

std::optional<ForcedAnswer> VirtualEndpoint::ServeHTTPForCache(middleware::Exchange& x,
                                                               const apidef::VirtualMeta* entry) {
  const auto started = std::chrono::steady_clock::now();
  if (entry == nullptr) entry = RequestEntry(x);
  if (entry == nullptr || !vm_) return std::nullopt;
  const auto& log = vm_->Host().log;
  // The body is read whole before the form is parsed, and both come before the request text, which
  // takes Body from the one and Params from the other.
  if (auto body = middleware::ReadWholeBody(x.request); !body) {
    log.WithError(body.error().message).Error("Failed to read request body!");
    return std::nullopt;
  }
  (void)middleware::parseForm(x.request);
  std::optional<std::string> request_json = VirtualRequestJson(x.request);
  if (!request_json) {
    log.Error("Failed to encode request object for virtual endpoint");
    return std::nullopt;
  }
  std::string spec_scratch;
  std::string_view spec_json = vm_->SpecText(x.api.spec.get(), log, spec_scratch);
  // Without UseSession the script and ForceResponse both get an empty session. With it, a request
  // that has no session gives the script "null" and ForceResponse a null pointer.
  const user::SessionState empty;
  const user::SessionState* session = &empty;
  std::string session_text;
  std::string_view session_json = vm_->EmptySessionText();
  if (entry->UseSession) {
    session = x.context.Session().get();
    // session_json only views this string, so it is declared outside the branch to last until the
    // call.
    session_text = session != nullptr ? record::ToJson(*session) : "null";
    session_json = session_text;
  }
  const bool debug = log.Enabled(log::Level::Debug);
  if (debug) log.Debug("Running: " + entry->ResponseFunctionName);
  auto value =
      vm_->CallOnCopy(entry->ResponseFunctionName, {*request_json, session_json, spec_json});
  if (!value) {
    if (value.error().Is(ErrorKind::kTimeout)) {
      log.Error("JS middleware timed out after " + DurationText(vm_->Timeout()));
    } else {
      log.WithError(value.error().message).Error("Failed to run JS middleware");
    }
    return std::nullopt;
  }
  auto decoded = DecodeVMResponseObject(*value);
  if (!decoded) {
    log.WithError(decoded.error().message)
        .Error("Failed to decode virtual endpoint response data on return from VM: ; Returned: " +
               *value);
    return std::nullopt;
  }
  const VMResponseObject& returned = *decoded;
  // Runs before the status check, so the new meta data stays even when the returned code is
  // refused below.
  if (entry->UseSession) ApplySessionMeta(x.context, returned.SessionMeta);
  if (debug) {
    log.Debug("JSVM Virtual Endpoint execution took: (ns) " +
              std::to_string(
                  std::chrono::nanoseconds(std::chrono::steady_clock::now() - started).count()));
  }
  if (!ValidScriptStatus(returned.Response.Code)) {
    log.Error("Virtual endpoint returned an invalid status code: " +
              std::to_string(returned.Response.Code));
    return std::nullopt;
  }
  auto answer = ForceResponse(x, returned.Response, session, proxy_.get());
  // A reply the error handler wrote is not recorded here, and neither is a loop, which leaves no
  // answer.
  if (answer && !answer->by_error_handler && x.api.spec) {
    middleware::RecordHit(x.request, x.context, x.api, {0, 0}, answer->code, &answer->body);
  }
  return answer;
}

Outcome VirtualEndpoint::ProcessRequest(middleware::Exchange& x, const middleware::Json&) {
  const apidef::VirtualMeta* entry = RequestEntry(x);
  if (entry == nullptr) return Outcome::Next();
  // An empty result means nothing was written, so the request can still go on to the next step or
  // fail with a 500. A loop takes this path too, and goes on only with ProxyOnError.
  if (ServeHTTPForCache(x, entry)) return Outcome::Answered();
  if (entry->ProxyOnError) return Outcome::Next();
  return Outcome::Failed(std::string(kVirtualEndpointError), 500);
}

}  // namespace orv::gatewaylib::jsvm
