/*
 * Hands a request to a plug-in driver and turns what comes back into the chain's next move: go on,
 * answer or refuse. ProcessRequest first lets the id extractor settle a key check, then builds the
 * object, dispatches it, applies the returned changes and looks at the return overrides. When the
 * hook is the key check of an API with plug-in authentication, CustomKeyCheck turns the returned
 * session into the request's session. Plug-in answers can also be passed to a process-wide hit
 * recorder, which is guarded by a lock.
 */
#include "gatewaylib/coprocess/coprocess_middleware.hpp"

#include <chrono>
#include <mutex>

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/coprocess/session_convert.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using middleware::Exchange;
using middleware::Outcome;

log::Entry CoprocessLog() { return log::Get().WithField("prefix", "coprocess"); }

Outcome MiddlewareError() { return Outcome::Failed("Middleware error", 500); }

}  // namespace

// A code of 0 is outside the range too, so a caller for whom 0 means "no override" has to test for
// that first.
bool ValidStatus(int code) { return code >= 200 && code <= 599; }

namespace {

std::mutex& RecorderLock() {
  static std::mutex lock;
  return lock;
}

// Created on first use. Callers must hold RecorderLock while they touch the reference.
HitRecorder& Recorder() {
  static HitRecorder recorder;
  return recorder;
}

void RecordAnswer(const Exchange& x, const wire::ReturnOverrides& overrides, double ms) {
  HitRecorder recorder;
  {
    std::lock_guard lock(RecorderLock());
    // Copied under the lock and called without it, so a slow recorder does not hold up
    // SetHitRecorder or other requests.
    recorder = Recorder();
  }
  if (!recorder) return;
  std::string answer = "HTTP/1.0 " + std::to_string(overrides.response_code()) + "\r\n";
  for (const auto& [name, value] : overrides.headers()) {
    answer += request::CanonicalHeaderKey(name) + ": " + value + "\r\n";
  }
  answer += "Content-Length: " + std::to_string(overrides.response_body().size()) + "\r\n\r\n";
  answer += overrides.response_body();
  // The duration loses its fraction: 12.9 ms is recorded as 12.
  recorder(x, overrides.response_code(), answer, static_cast<std::int64_t>(ms));
}

}  // namespace

// An empty function turns recording off.
void SetHitRecorder(HitRecorder recorder) {
  std::lock_guard lock(RecorderLock());
  Recorder() = std::move(recorder);
}

namespace {

// With no policies loaded, an empty map is passed, so ApplyPolicies still runs and decides about
// the ids the session names.
Status ApplyKeyPolicies(user::SessionState& session, const apidef::APIDefinition& api) {
  auto policies = session::Policies();
  static const session::PolicyMap kNone;
  return session::ApplyPolicies(session, policies ? *policies : kNone, &api);
}

// The stored session's quota counters carried into the one the plug-in returned, the
// session's own and those of every API both limit on their own.
void CarryQuotaCounters(const user::SessionState& stored, user::SessionState& session) {
  // The stored values win: if 40 requests remain in the store and the plug-in returned 100, the
  // session continues with 40.
  session.QuotaRenews = stored.QuotaRenews;
  session.QuotaRemaining = stored.QuotaRemaining;
  for (auto& [api_id, access] : session.AccessRights) {
    auto previous = stored.AccessRights.find(api_id);
    if (previous == stored.AccessRights.end()) continue;
    // If just one side has a limit of its own, the entry stays as the plug-in returned it.
    if (!access.Limit || !previous->second.Limit) continue;
    access.Limit->QuotaRenews = previous->second.Limit->QuotaRenews;
    access.Limit->QuotaRemaining = previous->second.Limit->QuotaRemaining;
  }
}

}  // namespace

CoProcessMiddleware::CoProcessMiddleware(HookIdentity hook, std::string driver,
                                         std::shared_ptr<IdExtractor> extractor)
    : hook_(std::move(hook)), driver_(std::move(driver)), extractor_(std::move(extractor)) {}

// Checks the node's setting, then whether the driver name is known, then whether that driver is
// loaded. The first failure is logged and leaves the middleware off for the API.
bool CoProcessMiddleware::EnabledForSpec(const middleware::ApiContext& api) {
  if (!api.config().CoProcessOptions.EnableCoProcess) {
    CoprocessLog().Error(
        "Your API specifies a CP custom middleware, either Orv wasn't build with CP support or "
        "CP is not enabled in your Orv configuration file!");
    return false;
  }
  if (!wire::SupportedDriver(driver_)) {
    CoprocessLog().Error("Unsupported driver '" + driver_ + "'");
    return false;
  }
  if (wire::LoadedDriver(driver_)) {
    CoprocessLog().Debug("Enabling CP middleware.");
    return true;
  }
  CoprocessLog().Error("Driver '" + driver_ + "' isn't loaded");
  return false;
}

Result<wire::Object> CoProcessMiddleware::Dispatch(const wire::Object& object) const {
  // Looked up for each call, so a driver that is absent by now yields an error the caller can turn
  // into a refusal.
  auto driver = wire::LoadedDriver(driver_);
  if (!driver) {
    return Fail("Couldn't dispatch request, driver '" + driver_ + "' isn't available",
                ErrorKind::kFailedPrecondition);
  }
  return driver->Dispatch(object);
}

Outcome CoProcessMiddleware::ProcessRequest(Exchange& x, const middleware::Json&) {
  CoprocessLog().Debug("CoProcess Request, HookType: " + wire::HookTypeText(hook_.type));
  const auto& api = *x.api.definition();
  // Holds the URL parts as they were on entry, to be put back if ObjectPostProcess fails partway.
  const platform::http::Request kept_url = [&] {
    platform::http::Request url;
    url.target = x.request.target;
    url.path = x.request.path;
    url.raw_query = x.request.raw_query;
    return url;
  }();

  Extraction extracted;
  const bool custom_key_check = hook_.type == wire::HookType::CustomKeyCheck;
  // A response code of 0 from the extractor means it has not settled the matter. The plug-in is
  // then asked, and the extracted session id is used further down.
  if (custom_key_check && api.EnableCoProcessAuth && extractor_) {
    extracted = extractor_->ExtractAndCheck(x);
    const auto& overrides = extracted.overrides;
    if (overrides.ResponseCode != 0) {
      // Authenticated from the extractor's cache (200): on to the next step.
      if (overrides.ResponseError.empty()) return Outcome::Next();
      return Outcome::Failed(overrides.ResponseError, overrides.ResponseCode);
    }
  }

  auto object = BuildObject(x, hook_, nullptr);
  if (!object) {
    CoprocessLog().WithError(object.error().message).Error("Failed to build request object");
    return MiddlewareError();
  }
  // Both stay empty unless an earlier step left a rewritten URL or method. The plug-in is shown
  // the rewritten values, and ObjectPostProcess receives the originals beside the returned object.
  std::string saved_url;
  std::string saved_method;
  if (const std::string* target = x.context.ctxGetURLRewriteTarget()) {
    saved_url = object->request().url();
    object->mutable_request()->set_url(*target);
    object->mutable_request()->set_request_uri(*target);
  }
  if (const std::string* method = x.context.TransformedMethodSet()) {
    saved_method = x.request.method;
    object->mutable_request()->set_method(*method);
  }

  auto started = std::chrono::steady_clock::now();
  auto returned = Dispatch(*object);
  if (!returned) {
    CoprocessLog().WithError(returned.error().message).Error("Dispatch error");
    // A key that could not be checked counts as refused, whereas other hooks report a 500.
    if (custom_key_check) return Outcome::Failed("Key not authorised", 403);
    return MiddlewareError();
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  CoprocessLog().WithField("ms", fmt::format("{}", ms)).Debug("gRPC request processing took");

  if (auto applied = ObjectPostProcess(*returned, x, saved_url, saved_method); !applied) {
    x.request.target = kept_url.target;
    x.request.path = kept_url.path;
    x.request.raw_query = kept_url.raw_query;
    CoprocessLog().WithError(applied.error().message).Error("Failed to post-process request object");
    return MiddlewareError();
  }

  std::string token;
  if (returned->has_session()) {
    auto& metadata = *returned->mutable_session()->mutable_metadata();
    // The object's metadata overwrites the session's before the token is read: with "a" in the
    // session and "b" in the object, the token is "b". Without a session the token stays empty,
    // which CustomKeyCheck refuses.
    for (const auto& [name, value] : returned->metadata()) metadata[name] = value;
    if (auto found = metadata.find("token"); found != metadata.end()) token = found->second;
  }

  wire::ReturnOverrides overrides = returned->request().return_overrides();
  // A code of 0 passes as "no override", while 99 or 700 ends in a 500.
  if (overrides.response_code() > 0 && !ValidStatus(overrides.response_code())) {
    CoprocessLog().Error("Plug-in returned an invalid status code: " +
                         std::to_string(overrides.response_code()));
    return MiddlewareError();
  }
  if (!overrides.response_error().empty()) {
    // An error text takes the place of the body, so the branches below need to read the body
    // alone.
    overrides.set_response_body(overrides.response_error());
  }
  // A 403 without override_error is a refusal: it is reported through KeyRefused, and an empty
  // body becomes "Key not authorised". With override_error set, the same 403 falls through to the
  // next branch and is written as the plug-in gave it.
  if (overrides.response_code() >= 400 && !overrides.override_error()) {
    CoprocessLog().WithField("key", config::ObfuscateKey(token)).Info("Attempted access with invalid key");
    for (const auto& [name, value] : overrides.headers()) {
      x.response.Header().Set(request::CanonicalHeaderKey(name), value);
    }
    middleware::KeyRefused(x, token);
    const std::string& text = overrides.response_body();
    return Outcome::Failed(text.empty() ? "Key not authorised" : text, overrides.response_code());
  }
  if (overrides.response_code() > 0) {
    for (const auto& [name, value] : overrides.headers()) {
      x.response.Header().Set(request::CanonicalHeaderKey(name), value);
    }
    x.response.WriteHeader(overrides.response_code());
    x.response.Write(overrides.response_body());
    RecordAnswer(x, overrides, ms);
    return Outcome::Answered();
  }
  // Other hooks, and APIs without plug-in authentication, end here without a session check.
  if (!(api.EnableCoProcessAuth && custom_key_check)) return Outcome::Next();
  // With an extractor, the session is filed under the id it derived; otherwise the token itself
  // serves as the id.
  return CustomKeyCheck(x, *returned, extractor_ ? extracted.session_id : token, token);
}

Outcome CoProcessMiddleware::CustomKeyCheck(Exchange& x, const wire::Object& returned,
                                            const std::string& session_id,
                                            const std::string& token) {
  const auto& api = *x.api.definition();
  if (!returned.has_session() || token.empty()) {
    // The plug-in gave no usable token, so the credential reported is the one found in the
    // request.
    auto [credential, auth] = middleware::GetAuthToken(api, "coprocess", x.request);
    middleware::KeyRefused(x, credential);
    return Outcome::Failed("Forbidden", 403);
  }
  auto session = std::make_shared<user::SessionState>(OrvSessionState(returned.session()));
  for (const auto& [name, value] : returned.metadata()) session->MetaData[name] = value;
  // Replaces whatever organisation the plug-in named, before policies are applied and the session
  // is set.
  session->OrgID = api.OrgID;

  auto refuse = [&] {
    middleware::KeyRefused(x, x.request.headers.Get(api.Auth.AuthHeaderName));
    return Outcome::Failed("Forbidden", 403);
  };
  // Policies are applied before the counters are carried, so that access entries they may add can
  // receive stored values, and again afterwards on the session with those values in place. Failure
  // of either pass refuses the request.
  if (!ApplyKeyPolicies(*session, api)) return refuse();
  // Without a key store or a stored session there is nothing to carry, and the request goes on
  // with the counters it has.
  if (x.api.stores && x.api.stores->keys) {
    if (auto stored = x.api.stores->keys->SessionDetail(api.OrgID, session_id, false)) {
      CarryQuotaCounters(*stored, *session);
    }
  }
  if (!ApplyKeyPolicies(*session, api)) return refuse();
  if (auto st = x.context.SetSession(std::move(session), session_id, true); !st) return refuse();
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::coprocess
