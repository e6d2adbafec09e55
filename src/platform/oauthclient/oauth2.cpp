/*
 * Builds the URL that sends a user to an identity service, then talks to that service over curl:
 * Exchange turns the returned code into a Token, and FetchJson presents an access token as a
 * bearer credential. FetchJsonObject sends no token and is meant for public documents. The
 * functions share no state. Each request first passes CheckServiceURL and carries the same two
 * time limits and size bound. Transport errors are passed on unchanged, kRemote marks a refusal by
 * the service, and kProtocol an answer of the wrong shape.
 */
#include "platform/oauthclient/oauth2.hpp"

#include <fmt/format.h>

#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::oauthclient {
namespace {

// The separator goes in only once `out` holds text, so {"openid", "email"} joined with a space
// gives "openid email", and an empty list gives empty text.
std::string Joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// The members of a form-encoded answer as a JSON object of texts.
nlohmann::json FormToJson(std::string_view text) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, values] : http::ParseQuery(text)) {
    // A repeated key keeps its first value: a=1&a=2 yields {"a":"1"}. Values stay text, so
    // expires_in arrives from here as a string.
    if (!values.empty()) out[key] = values.front();
  }
  return out;
}

// An absent member and one of another type both read as empty text, so callers need only test for
// empty. The type check comes first because get<std::string>() throws on a non-string.
std::string TextMember(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Status CheckServiceURL(std::string_view url) { return curl::CheckWebUrl(url); }

Result<nlohmann::json> FetchJsonObject(const std::string& url) {
  if (auto ok = CheckServiceURL(url); !ok) return std::unexpected(ok.error());
  curl::HttpRequest request{.url = url,
                            .timeout = kCallTimeout,
                            .connect_timeout = kConnectTimeout,
                            .max_body = kMaxDocument};
  auto reply = curl::Perform(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return Fail(url + ": " + reply->status_text, ErrorKind::kRemote);
  auto doc = record::ParseJsonOrDiscarded(reply->body);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(url + ": answer is not a JSON object", ErrorKind::kProtocol);
  }
  return doc;
}

std::string AuthCodeURL(const Config& config, std::string_view state,
                        const std::vector<Param>& extra) {
  std::vector<Param> params = {{"client_id", config.client_id},
                               {"redirect_uri", config.redirect_url},
                               {"response_type", "code"}};
  if (!config.scopes.empty()) params.emplace_back("scope", Joined(config.scopes, " "));
  params.emplace_back("state", std::string(state));
  // `extra` is appended without looking for duplicates: naming "state" there adds a second
  // parameter and does not replace the first.
  params.insert(params.end(), extra.begin(), extra.end());
  std::string url = config.endpoints.auth_url;
  // An auth_url that already has a query is continued: after "?tenant=a" the parameters follow as
  // "&client_id=...", otherwise as "?client_id=...".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += curl::FormEncode(params);
  return url;
}

Result<Token> Exchange(const Config& config, std::string_view code) {
  if (auto ok = CheckServiceURL(config.endpoints.token_url); !ok)
    return std::unexpected(ok.error());
  // The service compares redirect_uri with the one in the authorisation request, so AuthCodeURL
  // and Exchange must be given the same redirect_url.
  curl::HttpRequest request{.method = "POST",
                            .url = config.endpoints.token_url,
                            .body = curl::FormEncode({{"grant_type", "authorization_code"},
                                                      {"code", std::string(code)},
                                                      {"redirect_uri", config.redirect_url},
                                                      {"client_id", config.client_id},
                                                      {"client_secret", config.client_secret}}),
                            .timeout = kCallTimeout,
                            .connect_timeout = kConnectTimeout,
                            .max_body = kMaxDocument};
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Accept", "application/json");
  auto reply = curl::Perform(request);
  if (!reply) return std::unexpected(reply.error());
  nlohmann::json doc = record::ParseJsonOrDiscarded(reply->body);
  // From here on `doc` is an object whichever form the answer took;
  // access_token=abc&expires_in=3600 becomes two string members.
  if (doc.is_discarded() || !doc.is_object()) doc = FormToJson(reply->body);
  // Looked at before the HTTP status, so the service's own reason is reported for a 400 and also
  // for a 200 whose body carries an error.
  if (auto error = TextMember(doc, "error"); !error.empty()) {
    std::string text = "oauth2: cannot fetch token: " + error;
    if (auto description = TextMember(doc, "error_description"); !description.empty()) {
      text += ": " + description;
    }
    return Fail(std::move(text), ErrorKind::kRemote);
  }
  if (reply->status < 200 || reply->status > 299) {
    return Fail(fmt::format("oauth2: cannot fetch token: {}", reply->status_text),
                ErrorKind::kRemote);
  }
  Token token;
  token.access_token = TextMember(doc, "access_token");
  // Missing, empty and non-string tokens all end here, so a returned Token has a non-empty
  // access_token.
  if (token.access_token.empty()) {
    return Fail("oauth2: server response missing access_token", ErrorKind::kProtocol);
  }
  token.token_type = TextMember(doc, "token_type");
  token.refresh_token = TextMember(doc, "refresh_token");
  if (auto it = doc.find("expires_in"); it != doc.end()) {
    // Both 3600 and "3600" put the expiry one hour from now. Zero, a negative number or text such
    // as "soon", which atoll reads as 0, leaves expiry at its zero default.
    long long seconds = 0;
    if (it->is_number_integer()) seconds = it->get<long long>();
    if (it->is_string()) seconds = std::atoll(it->get<std::string>().c_str());
    if (seconds > 0)
      token.expiry = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
  }
  // Moved only after the last lookup, since `doc` must not be read afterwards.
  token.raw = std::move(doc);
  return token;
}

// Accepts any JSON value, arrays included, unlike FetchJsonObject, so the caller has to check the
// type before looking up members.
Result<nlohmann::json> FetchJson(const std::string& url, const std::string& access_token,
                                 const std::string& method, std::string body) {
  if (auto ok = CheckServiceURL(url); !ok) return std::unexpected(ok.error());
  curl::HttpRequest request{.method = method,
                            .url = url,
                            .body = std::move(body),
                            .timeout = kCallTimeout,
                            .connect_timeout = kConnectTimeout,
                            .max_body = kMaxDocument};
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  request.headers.emplace_back("Accept", "application/json");
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  auto reply = curl::Perform(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return Fail(
        fmt::format("{} responded with a {} trying to fetch user information", url, reply->status),
        ErrorKind::kRemote);
  }
  auto doc = record::ParseJsonOrDiscarded(reply->body);
  if (doc.is_discarded()) return Fail(url + ": answer is not JSON", ErrorKind::kProtocol);
  return doc;
}

}  // namespace orv::platform::oauthclient
