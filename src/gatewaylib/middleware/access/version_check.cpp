/*
 * Turns the spec's verdict on a request into an outcome. RequestValid is asked once, and its
 * result is read in a fixed order: refusal first, then a fixed reply, then the marks left for
 * later steps. A fixed reply ends the chain before the expiry line is reached, so this step adds
 * no expiry header to it.
 */
#include "gatewaylib/middleware/access/version_check.hpp"

#include <ctime>

#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/request/canonical.hpp"

namespace orv::gatewaylib::middleware::access {

std::string ExpiryHeaderValue(const record::Time& when) { return when.Rfc1123("UTC"); }

Status VersionCheck::DoMockReply(platform::http::Response& response,
                                 const apidef::EndpointMethodMeta& action) {
  int code = action.Code == 0 ? 200 : action.Code;
  // Checked before anything is written, so a bad code leaves the response untouched and
  // ProcessRequest can still answer 500. A code of 0 has become 200 by now; 99 and 1000 fail.
  if (code < 100 || code > 999) {
    return Fail("Invalid mock reply status code " + std::to_string(action.Code));
  }
  for (const auto& [name, value] : action.Headers) {
    response.Header().Add(request::CanonicalHeaderKey(name), value);
  }
  response.WriteHeader(code);
  response.Write(action.Data);
  return Ok();
}

middleware::Outcome VersionCheck::ProcessRequest(middleware::Exchange& x, const middleware::Json&) {
  apispec::Validity valid = spec_->RequestValid(x.request, x.context);
  if (!valid.allowed) {
    events::EventVersionFailureMeta meta;
    meta.Default.Message = "Attempted access to disallowed version / path.";
    meta.Default.OriginatingRequest = events::EncodeRequestToEvent(x.request);
    meta.Path = x.request.path;
    meta.Origin = x.context.Facts().ClientAddress(x.request);
    meta.Reason = std::string(valid.status);
    spec_->FireEvent(events::kEventVersionFailure, record::ToJsonValue(meta));
    return middleware::Outcome::Failed(std::string(valid.status), 403);
  }
  // The status alone is not enough: the reply is dereferenced below, so it must be present too.
  if (valid.status == apispec::status::kStatusRedirectFlowByReply && valid.reply) {
    if (auto written = DoMockReply(x.response, *valid.reply); !written) {
      return middleware::Outcome::Failed(written.error().message, 500);
    }
    return middleware::Outcome::Answered();
  }
  if (valid.expires) x.response.Header().Set("X-Orv-Api-Expires", ExpiryHeaderValue(*valid.expires));
  if (valid.status == apispec::status::kStatusOkAndIgnore) {
    // Written to the facts shared through the request context; with any other status an earlier
    // verdict stays as it was.
    x.context.Facts().list_verdict = ctx::ListVerdict::kIgnored;
  }
  return middleware::Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::access
