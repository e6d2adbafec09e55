#pragma once
// The OAuth 2 authorisation-code flow from the client's side (RFC 6749, section 4.1): the
// authorisation URL, the code exchanged for tokens, and JSON fetched with the access token.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"

namespace orv::platform::oauthclient {

// Time limits of every call to an outside identity service.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kCallTimeout{15000};
// A token or user document is small; anything larger is refused.
inline constexpr std::size_t kMaxDocument = std::size_t{1} << 20;

struct Endpoints {
  std::string auth_url;
  std::string token_url;
};

struct Config {
  std::string client_id;
  std::string client_secret;
  std::string redirect_url;
  std::vector<std::string> scopes;
  Endpoints endpoints;
};

struct Token {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  std::chrono::system_clock::time_point expiry{};  // zero when the service gave no lifetime
  nlohmann::json raw = nlohmann::json::object();   // every member of the token answer
};

using Param = std::pair<std::string, std::string>;

// auth_url with response_type=code, client_id, redirect_uri, scope (space-separated, when
// any), state and the extra parameters, each escaped.
std::string AuthCodeURL(const Config& config, std::string_view state,
                        const std::vector<Param>& extra = {});

// Exchanges the code at token_url (client id and secret in the form body); the answer may be
// JSON or form-encoded. kRemote with the service's "error" when it refuses.
Result<Token> Exchange(const Config& config, std::string_view code);

// GET (or another method) of a JSON document with "Authorization: Bearer <token>".
Result<nlohmann::json> FetchJson(const std::string& url, const std::string& access_token,
                                 const std::string& method = "GET", std::string body = "");

// A public JSON object (discovery document, key set) fetched with GET within kConnectTimeout
// and kCallTimeout; an answer other than 200 is kRemote, one that is no JSON object kProtocol.
Result<nlohmann::json> FetchJsonObject(const std::string& url);

// Whether a URL may be fetched as an identity service's: absolute http or https with a host.
Status CheckServiceURL(std::string_view url);

}  // namespace orv::platform::oauthclient
