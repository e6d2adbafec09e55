#include "gatewaylib/middleware/transform/response_body_transform.hpp"

#include "gatewaylib/middleware/transform/body_encoding.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/transform/transform_body.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

log::Entry TransformLog(const Exchange& x) {
  const auto& definition = x.api.spec->def();
  return log::Get()
      .WithField("prefix", "outbound-transform")
      .WithField("server_name", definition.Proxy.TargetURL)
      .WithField("api_id", definition.APIID)
      .WithField("path", x.request.path);
}

// The body the template reads: decoded only for a client that accepts encodings (one that
// sent none gets the bytes as they came, which then do not read as JSON or XML); empty when
// it does not decode.
std::string AnswerBodyToRead(const Exchange& x, const std::string& body,
                             std::string_view encoding, const log::Entry& log) {
  if (x.request.headers.Get("Accept-Encoding").empty() || !KnownBodyEncoding(encoding)) {
    return body;
  }
  auto decoded = DecodeBody(body, encoding, kMostDecodedAnswerBytes);
  if (!decoded) {
    log.WithError(decoded.error().message).Error("Body decompression error:");
    return "";
  }
  return std::move(*decoded);
}

// The new body in the answer's encoding, or why the upstream's stays. A body that does not
// read as the input type is logged and the template runs on empty data.
Result<std::string> TransformedBody(Exchange& x, const apispec::URLSpec& rule, const std::string& body,
                                    std::string_view encoding) {
  const auto log = TransformLog(x);
  const apidef::TemplateData& settings = rule.TransformResponseAction.Meta.TemplateData;
  const bool xml = settings.Input == "xml";  // anything else is read as JSON
  auto data = TemplateInput(AnswerBodyToRead(x, body, encoding, log), xml ? "xml" : "json");
  if (!data) {
    log.WithError(data.error().message)
        .Error(xml ? "Error unmarshalling XML" : "Error unmarshalling JSON");
    data = Json::object();
  }
  AddRequestData(x, settings.EnableSession, *data, log);
  auto rendered = rule.TransformResponseAction.Template->Execute(
      rule.TransformResponseAction.TemplateName, *data);
  if (!rendered) return Fail("Failed to apply template to request: " + rendered.error().message);
  return EncodeBody(*rendered, encoding);
}

}  // namespace

Status ResponseTransformMiddleware::HandleResponse(Exchange& x, UpstreamResponse& answer,
                                                   const user::SessionState&) {
  const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kTransformedResponse);
  if (!rule || !rule->TransformResponseAction.Template) return Ok();
  // Answers that carry no body get none.
  if (answer.status < 200 || answer.status == 204 || answer.status == 304) return Ok();
  const std::string encoding(answer.headers.Get("Content-Encoding"));
  auto body = TransformedBody(x, *rule, answer.body, encoding);
  if (!body) {
    // The upstream's own body, with its own framing, goes on.
    TransformLog(x).Error(body.error().message);
    return Ok();
  }
  answer.body = std::move(*body);
  answer.headers.Set("Content-Length", std::to_string(answer.body.size()));
  return Ok();
}

Status ResponseTransformJQMiddleware::HandleResponse(Exchange&, UpstreamResponse&,
                                                     const user::SessionState&) {
  log::Get().Base().Warning("JQ transforms not supported");
  return Ok();
}

}  // namespace orv::gatewaylib::middleware::transform
