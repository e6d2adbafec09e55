/*
 * Turns a Call into an HTTP request, performs it and turns the outcome into a Reply or a
 * CallFailure that records the stage it failed at. SendPlain and SendMessage sit on top and differ
 * in how they log and word failures. Host, Port and Secret are shared by all calls and stay empty
 * until Init has run.
 */
#include <map>
#include <utility>

#include "config/global.hpp"
#include "dashboard/keys/gateway_client_api.hpp"
#include "dashboard/keys/gateway_client_log.hpp"
#include "lib/log/excerpt.hpp"
#include "lib/percent/percent.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/curl/web_url_base.hpp"

namespace orv::dashboard::keys {

orv::log::Entry GatewayLog() { return orv::log::Shared().WithField("prefix", "orv-api"); }

// The separator depends on how the line ends, and the trailing space is tested first. "Call
// failed: ", "Call failed:" and "Call failed" with the error "timeout" all log "Call failed:
// timeout".
void LogWithError(const TransportLine& line, std::string_view error) {
  if (line.error_as_field) {
    GatewayLog().WithError(error).Error(line.text);
  } else if (line.text.ends_with(' ')) {
    GatewayLog().Error(std::string(line.text) + std::string(error));
  } else if (line.text.ends_with(':')) {
    GatewayLog().Error(std::string(line.text) + " " + std::string(error));
  } else {
    GatewayLog().Error(std::string(line.text) + ": " + std::string(error));
  }
}

// Only the value is escaped, so the name must already be fit for a query.
std::string QueryMember(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + percent::QueryEscape(value);
}

// Built on first use and kept until the process ends. Construction leaves the settings empty, so
// Init must come before the first call.
OrvGateway& Orv() {
  static OrvApi api;
  return api;
}

std::vector<Partial<SessionState>> OrvGateway::GetKeyDetails(std::span<const KeyOptions> options) {
  std::vector<Partial<SessionState>> details;
  details.reserve(options.size());
  for (const auto& one : options) details.push_back(GetKeyDetail(one));
  return details;
}

// "api_id" is written even when empty, which lets each later member start with "&". APIID "a1",
// HashKeys and OrgID "o1" give "api_id=a1&hashed=true&org_id=o1". KeyID is left out because it
// belongs in the path.
std::string KeyOptions::Encode() const {
  std::string query = QueryMember("api_id", APIID);
  if (HashKeys) query += "&" + QueryMember("hashed", "true");
  if (!OrgID.empty()) query += "&" + QueryMember("org_id", OrgID);
  if (IsKeyUsername) query += "&" + QueryMember("username", "true");
  return query;
}

// The settings are copied without a lock, so no other thread may be making calls meanwhile. A
// later configuration change has no effect until Init runs again.
void OrvApi::Init() {
  auto config = config::Global();
  Host = config->OrvApi.Host;
  Port = config->OrvApi.Port;
  Secret = config->OrvApi.Secret;
}

std::string OrvApi::ConstructEndpoint(std::string_view path) const {
  // Only built when it is written: every call to the gateways comes through here.
  if (orv::log::Shared().Enabled(orv::log::Level::Debug)) GatewayLog().Debug("Host: " + Host);
  return Host + ":" + Port + "/orv/" + std::string(path);
}

std::expected<platform::curl::HttpRequest, OrvApi::CallFailure> OrvApi::RequestOf(
    const Call& call) const {
  std::string url = ConstructEndpoint("");
  const std::size_t base = url.size();  // the same for every call while the settings stay
  url += call.path;
  if (!call.query.empty()) url += "?" + call.query;
  // The check must precede the building of the request, which moves `url` away. A failure is
  // logged here, so the callers pass a kBuild failure on without logging it again.
  if (auto checked = platform::curl::CheckWebUrlOnBase(std::string_view(url).substr(0, base), url);
      !checked) {
    GatewayLog().Error("Failed to create request: " + checked.error().message);
    return std::unexpected(CallFailure{Stage::kBuild, checked.error()});
  }
  platform::curl::HttpRequest request{.method = std::string(call.method),
                                      .url = std::move(url),
                                      .body = call.body,
                                      .timeout = limits_.total,
                                      .connect_timeout = limits_.connect,
                                      .no_proxy = true};
  request.headers.emplace_back("X-Orv-Authorization", Secret);  // also when empty
  // JSON and certificate bodies go without a Content-Type.
  if (call.form)
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  else
    request.removed_headers.push_back("Content-Type");
  return request;
}

// A lost connection counts as a failed read, any other error as a transport failure. A status of
// 400 or more is still a Reply here; PlainAnswer and SendMessage judge it.
std::expected<OrvApi::Reply, OrvApi::CallFailure> OrvApi::ReplyOf(
    Result<platform::curl::HttpResponse> response) {
  if (!response) {
    Stage stage =
        response.error().Is(ErrorKind::kConnectionLost) ? Stage::kRead : Stage::kTransport;
    return std::unexpected(CallFailure{stage, std::move(response.error())});
  }
  return Reply{response->status, std::move(response->body)};
}

std::expected<OrvApi::Reply, OrvApi::CallFailure> OrvApi::Send(const Call& call) const {
  auto request = RequestOf(call);
  if (!request) return std::unexpected(std::move(request.error()));
  return ReplyOf(platform::curl::Perform(*request));
}

// Keeps one reply per call, in call order, even when some requests cannot be built. If the second
// of three calls fails to build, `sent` is {0, 2}, and the second response lands in replies[2].
std::vector<std::expected<OrvApi::Reply, OrvApi::CallFailure>> OrvApi::SendAll(
    std::span<const Call> calls) const {
  std::vector<std::expected<Reply, CallFailure>> replies;
  std::vector<platform::curl::HttpRequest> requests;
  std::vector<std::size_t> sent;  // the call of each request
  replies.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto request = RequestOf(calls[i]);
    if (request) {
      requests.push_back(std::move(*request));
      sent.push_back(i);
      // Holds the place until the response arrives, so that positions in `replies` match those in
      // `calls`.
      replies.emplace_back(Reply{});
    } else {
      replies.emplace_back(std::unexpected(std::move(request.error())));
    }
  }
  auto responses = platform::curl::PerformAll(requests);
  for (std::size_t j = 0; j < sent.size(); ++j) replies[sent[j]] = ReplyOf(std::move(responses[j]));
  return replies;
}

Result<OrvApi::Reply> OrvApi::SendPlain(const Call& call, const TransportLine& transport_line,
                                        std::string_view status_words,
                                        std::string_view not_found_words) const {
  return PlainAnswer(Send(call), transport_line, status_words, not_found_words);
}

// Separate from SendPlain so that replies gathered by SendAll can be judged by the same rules.
Result<OrvApi::Reply> OrvApi::PlainAnswer(std::expected<Reply, CallFailure> reply,
                                          const TransportLine& transport_line,
                                          std::string_view status_words,
                                          std::string_view not_found_words) {
  if (!reply) {
    auto& failure = reply.error();
    switch (failure.stage) {
      case Stage::kBuild:
        break;
      case Stage::kTransport:
        LogWithError(transport_line, failure.error.message);
        // The caller then sees only the fixed line; the underlying error stays in the log.
        if (transport_line.fails_with_line) return Fail(std::string(transport_line.text));
        break;
      case Stage::kRead:
        GatewayLog().Error("Could not read response body: " + failure.error.message);
        return Fail("could not read response body");
    }
    return std::unexpected(std::move(failure.error));
  }
  // Must come before the general test, which would log a 404 and answer with `status_words`.
  // Without `not_found_words` a 404 takes that general path.
  if (reply->status == 404 && !not_found_words.empty())
    return Fail(std::string(not_found_words), ErrorKind::kNotFound);
  if (reply->status >= 400) {
    GatewayLog().Error("API Request failed: " + orv::log::Excerpt(reply->body));
    return Fail(std::string(status_words));
  }
  return std::move(*reply);
}

// Unlike the plain style, the error returned for a transport failure carries the prefix, and the
// text logged is exactly the text returned.
Result<OrvApi::Reply> OrvApi::SendMessage(const Call& call, std::string_view transport_prefix,
                                          std::string_view unreadable) const {
  auto fail = [](std::string text) {
    GatewayLog().Error(text);
    return Fail(std::move(text));
  };
  auto reply = Send(call);
  if (!reply) {
    auto& failure = reply.error();
    switch (failure.stage) {
      case Stage::kBuild:
        // RequestOf has already logged this one.
        return std::unexpected(std::move(failure.error));
      case Stage::kTransport:
        return fail(std::string(transport_prefix) + ": " + failure.error.message);
      case Stage::kRead:
        return fail(std::string(unreadable));
    }
  }
  if (reply->status >= 400) {
    // An error body must decode as a map of strings, or the decoding error replaces the gateway's
    // message.
    std::map<std::string, std::string> members;
    if (auto decoded = record::FromJson(reply->body, members); !decoded)
      return fail("Failed to unmarshal error: " + decoded.error().message);
    auto message = members.find("message");
    // A reply without "message", such as {"status":"error"}, fails with an empty text.
    return fail(message == members.end() ? "" : message->second);
  }
  return std::move(*reply);
}

}  // namespace orv::dashboard::keys
