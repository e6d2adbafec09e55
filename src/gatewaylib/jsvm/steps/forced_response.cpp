#include "gatewaylib/jsvm/steps/forced_response.hpp"

#include "gatewaylib/request/canonical.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/files.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

struct QuotaFigures {
  std::int64_t max, remaining, renews;
};

// The API's own limit, when the session has one, supplies all three figures; they are never mixed
// with the session's general ones.
QuotaFigures QuotaOf(const user::SessionState& session, const std::string& api_id) {
  if (auto right = session.AccessRights.find(api_id);
      right != session.AccessRights.end() && right->second.Limit) {
    const auto& limit = *right->second.Limit;
    return {limit.QuotaMax, limit.QuotaRemaining, limit.QuotaRenews};
  }
  return {session.QuotaMax, session.QuotaRemaining, session.QuotaRenews};
}

}  // namespace

std::optional<ForcedAnswer> ForceResponse(middleware::Exchange& x, const ScriptResponse& response,
                                          const user::SessionState* session,
                                          const middleware::ProxyCallbacks* proxy) {
  platform::http::Headers headers;
  for (const auto& [name, value] : response.Headers) {
    // Set replaces, and the map is sorted by bytes, so if a script gives both "X-a" and "x-a", the
    // latter's value stays.
    headers.Set(request::CanonicalHeaderKey(name), value);
  }
  // Set after the script's headers, so that a script cannot replace these two.
  headers.Set("Server", "orv");
  headers.Set("Date", platform::http::HttpDateNow());
  if (response.Code == 301 || response.Code == 302) {
    std::string location(headers.Get("Location"));
    if (location.starts_with("orv://")) {
      // The bare scheme names no API to go to, so it is logged and no rewrite target is set.
      if (location.size() == std::string_view("orv://").size()) {
        log::Get().WithError("missing host").WithField("loop", location)
            .Error("Failed to parse loop url");
        return std::nullopt;
      }
      // The proxy's end of the chain sends the request through the API the address names.
      x.context.ctxSetOrigRequestURL(x.request.target);
      x.context.ctxSetURLRewriteTarget(std::move(location));
      return std::nullopt;
    }
  }
  ForcedAnswer answer{response.Code, response.Body};
  if (proxy != nullptr && proxy->run_response_chain) {
    middleware::UpstreamResponse handled{answer.code, headers, answer.body};
    auto [aborted, status] =
        proxy->run_response_chain(x, handled, session ? *session : user::SessionState{});
    if (!status) log::Get().WithError(status.error().message).Error("Response chain failed! ");
    // The error handler has already replied, so writing the answer below would send a second one.
    if (aborted) {
      answer.by_error_handler = true;
      return answer;
    }
  }
  HandleForcedResponse(x, headers, answer.code, answer.body, session);
  return answer;
}

void HandleForcedResponse(middleware::Exchange& x, const platform::http::Headers& headers,
                          int code, const std::string& body, const user::SessionState* session) {
  auto& out = x.response.Header();
  const auto* def = x.api.definition();
  if (x.api.spec && x.api.spec->GlobalConfig && x.api.spec->GlobalConfig->CloseConnections) {
    out.Set("Connection", "close");
  }
  if (session != nullptr) {
    auto quota = QuotaOf(*session, def != nullptr ? def->APIID : std::string());
    out.Set("X-RateLimit-Limit", std::to_string(quota.max));
    out.Set("X-RateLimit-Remaining", std::to_string(quota.remaining));
    out.Set("X-RateLimit-Reset", std::to_string(quota.renews));
  }
  // Fields are added, not set, so repeated names survive. The exception is the "Access-Control-"
  // check, which looks at `out` as it fills and so lets in just the first field of such a name.
  for (const auto& field : headers.All()) {
    // A CORS header the CORS step already set is not doubled.
    if (field.name.starts_with("Access-Control-") && out.Has(field.name)) continue;
    out.Add(field.name, field.value);
  }
  // Headers must be complete by now: the status goes out with them, and the body follows.
  x.response.WriteHeader(code);
  x.response.Write(body);
}

}  // namespace orv::gatewaylib::jsvm
