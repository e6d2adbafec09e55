#pragma once
// OAuth 1.0a from the client's side (RFC 5849) with HMAC-SHA1 signatures: the temporary
// credentials, the authorisation URL, the token credentials, and signed requests.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"

namespace orv::platform::oauthclient {

using OAuthParam = std::pair<std::string, std::string>;

struct OAuth1Consumer {
  std::string key;
  std::string secret;
};

struct OAuth1Credentials {
  std::string token;
  std::string secret;
  std::vector<OAuthParam> extra;  // further members of the answer (user_id, screen_name, ...)
};

// RFC 3986 unreserved characters stay; every other byte becomes "%XX" (upper case).
std::string OAuthEscape(std::string_view text);

// The "Authorization: OAuth ..." value of a request: the protocol parameters (with
// `oauth_extra`, such as oauth_callback or oauth_verifier) signed together with the URL's
// query and the form `body_params`.
std::string OAuth1Authorization(const std::string& method, const std::string& url,
                                const OAuth1Consumer& consumer, const std::string& token,
                                const std::string& token_secret,
                                const std::vector<OAuthParam>& oauth_extra,
                                const std::vector<OAuthParam>& body_params = {},
                                std::string nonce = "", std::string timestamp = "");

// POSTs to the temporary-credentials endpoint with the callback URL.
Result<OAuth1Credentials> RequestTemporaryCredentials(const std::string& url,
                                                      const OAuth1Consumer& consumer,
                                                      const std::string& callback);
// POSTs to the token endpoint with the temporary credentials and the verifier.
Result<OAuth1Credentials> RequestTokenCredentials(const std::string& url,
                                                  const OAuth1Consumer& consumer,
                                                  const OAuth1Credentials& temporary,
                                                  const std::string& verifier);
// A signed GET of a JSON document.
Result<nlohmann::json> FetchJsonOAuth1(const std::string& url, const OAuth1Consumer& consumer,
                                       const OAuth1Credentials& token);

}  // namespace orv::platform::oauthclient
