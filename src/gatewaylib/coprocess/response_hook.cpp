/*
 * Passes an upstream's answer to a plug-in and writes the plug-in's version over it. Init has to
 * run first, since it builds the dispatcher that HandleResponse uses. HandleResponse then builds
 * the message, adds the session, dispatches it and checks the reply; its own writes to the answer
 * come only after the last check.
 */
#include "gatewaylib/coprocess/response_hook.hpp"

#include "gatewaylib/coprocess/session_convert.hpp"
#include "gatewaylib/request/canonical.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

log::Entry HookLog() { return log::Get().WithField("prefix", "coprocess"); }

}  // namespace

CustomMiddlewareResponseHook::CustomMiddlewareResponseHook(
    std::shared_ptr<const middleware::ErrorTemplates> templates)
    : templates_(std::move(templates)) {}

std::string CustomMiddlewareResponseHook::Name() const {
  return std::string(middleware::kCustomMiddlewareResponseHook);
}

Status CustomMiddlewareResponseHook::Init(const middleware::Json& config,
                                          const middleware::ApiContext& api) {
  apidef::MiddlewareDefinition hook;
  // A null config leaves the hook's fields at their defaults, and the decoding result is dropped,
  // so Init gives Ok either way.
  if (!config.is_null()) (void)record::FromJsonValue(config, hook);  // never fails the API
  const auto* api_definition = api.definition();
  // A second Init replaces the dispatcher; without an API definition the driver name is empty.
  mw_.emplace(HookIdentity{wire::HookType::Response, hook.Name, hook.RawBodyOnly},
              api_definition ? api_definition->CustomMiddleware.Driver : std::string());
  return Ok();
}

Status CustomMiddlewareResponseHook::HandleResponse(middleware::Exchange& x,
                                                    middleware::UpstreamResponse& answer,
                                                    const user::SessionState& session) {
  // Shared by each failure path below: the caller sees one message, and the cause goes only to the
  // log.
  const Status failed = Fail("Middleware error", ErrorKind::kInternal);
  HookLog().Debug("Response hook '" + Name() + "' is called");
  if (!mw_) return failed;
  auto object = BuildObject(x, mw_->Hook(), &answer);
  if (!object) {
    HookLog().WithError(object.error().message).Debug("Couldn't build request object");
    return failed;
  }
  // A keyless request's session is an empty record: no session goes to the plug-in then.
  if (x.context.Session()) *object->mutable_session() = ProtoSessionState(session);
  auto returned = mw_->Dispatch(*object);
  if (!returned) {
    HookLog().WithError(returned.error().message).Debug("Couldn't dispatch request object");
    return failed;
  }
  // An unset response would read as a default message with status 0, so its presence is tested
  // first.
  if (!returned->has_response()) {
    HookLog().Debug("No response object returned by response hook");
    return failed;
  }
  const auto& response = returned->response();
  if (!ValidStatus(response.status_code())) {
    HookLog().Error("Plug-in returned an invalid status code: " +
                    std::to_string(response.status_code()));
    return failed;
  }
  // This loop sets headers and removes none, so a header that the plug-in's reply doesn't name is
  // left alone here.
  for (const auto& [name, value] : response.headers()) {
    answer.headers.Set(request::CanonicalHeaderKey(name), value);
  }
  // Copied even when empty: a reply without a raw body empties the answer's body.
  answer.body = response.raw_body();
  answer.status = response.status_code();
  return Ok();
}

void CustomMiddlewareResponseHook::HandleError(middleware::Exchange& x) {
  // Without templates nothing is written here.
  if (templates_) middleware::HandleError(x, *templates_, "Middleware error", 500, true);
}

}  // namespace orv::gatewaylib::coprocess
