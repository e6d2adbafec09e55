/*
 * Signs OAuth 1.0a requests, sends them and reads the answers. Every request goes through
 * OAuth1Authorization, which builds the header from the method, the URL and the secrets. The steps
 * depend on each other: temporary credentials are requested with no token, their token and secret
 * sign the request for token credentials, and those in turn sign the JSON fetches. Nothing is
 * remembered between calls, so the caller must carry each result to the next step.
 */
#include "platform/oauthclient/oauth1.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/http/message/url.hpp"
#include "platform/oauthclient/oauth2.hpp"

namespace orv::platform::oauthclient {
namespace {

// Returns the raw 20-byte digest, not hexadecimal text; the caller encodes it in base64.
std::string HmacSha1(std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

Result<OAuth1Credentials> PostForCredentials(const std::string& url,
                                             const std::string& authorization) {
  if (auto ok = CheckServiceURL(url); !ok) return std::unexpected(ok.error());
  curl::HttpRequest request{.method = "POST",
                            .url = url,
                            .timeout = kCallTimeout,
                            .connect_timeout = kConnectTimeout,
                            .max_body = kMaxDocument};
  request.headers.emplace_back("Authorization", authorization);
  // The request is declared as a form but has no body, so the callers sign no body parameters. Any
  // added here would have to be passed to OAuth1Authorization too, or the signature would not
  // cover them.
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  auto reply = curl::Perform(request);
  if (!reply) return std::unexpected(reply.error());
  // Only 200 counts as success; another 2xx status is reported as a remote error.
  if (reply->status != 200) {
    return Fail(fmt::format("oauth1: {} answered {}", url, reply->status_text), ErrorKind::kRemote);
  }
  OAuth1Credentials out;
  for (auto& [key, values] : http::ParseQuery(reply->body)) {
    // When a key is repeated, its first value is the one used.
    if (values.empty()) continue;
    if (key == "oauth_token") {
      out.token = values.front();
    } else if (key == "oauth_token_secret") {
      out.secret = values.front();
    } else {
      out.extra.emplace_back(key, values.front());
    }
  }
  if (out.token.empty()) return Fail("oauth1: answer carries no oauth_token", ErrorKind::kProtocol);
  return out;
}

}  // namespace

std::string OAuthEscape(std::string_view text) {
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, which bytes from
  // 0x80 up could otherwise become. A space gives "%20", never "+", and the two UTF-8 bytes C3 A9
  // give "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string OAuth1Authorization(const std::string& method, const std::string& url,
                                const OAuth1Consumer& consumer, const std::string& token,
                                const std::string& token_secret,
                                const std::vector<OAuthParam>& oauth_extra,
                                const std::vector<OAuthParam>& body_params, std::string nonce,
                                std::string timestamp) {
  // An empty nonce or timestamp is filled in here; passing both makes the signature reproducible.
  if (nonce.empty()) nonce = secure::RandomLettersAndDigits(32);
  if (timestamp.empty()) {
    timestamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  }
  // Holds the parameters unescaped, since they are escaped once for the signature and separately
  // for the header. Only this list reaches the header; body and query parameters are signed but
  // not repeated there.
  std::vector<OAuthParam> protocol = {{"oauth_consumer_key", consumer.key},
                                      {"oauth_nonce", nonce},
                                      {"oauth_signature_method", "HMAC-SHA1"},
                                      {"oauth_timestamp", timestamp},
                                      {"oauth_version", "1.0"}};
  // Left out altogether when empty, as in the request for temporary credentials.
  if (!token.empty()) protocol.emplace_back("oauth_token", token);
  protocol.insert(protocol.end(), oauth_extra.begin(), oauth_extra.end());

  // Base string URI: the URL without query or fragment (RFC 5849, 3.4.1.2).
  std::string base_uri = url.substr(0, url.find_first_of("?#"));
  std::vector<OAuthParam> all;
  for (const auto& [k, v] : protocol) all.emplace_back(OAuthEscape(k), OAuthEscape(v));
  for (const auto& [k, v] : body_params) all.emplace_back(OAuthEscape(k), OAuthEscape(v));
  if (auto q = url.find('?'); q != std::string::npos) {
    // The fragment is cut off because it is never sent to the server: "/p?a=1#top" contributes
    // only a=1.
    std::string_view query = std::string_view(url).substr(q + 1);
    query = query.substr(0, query.find('#'));
    http::ForEachQueryPair(query, [&](std::string_view k, std::string_view v) {
      all.emplace_back(OAuthEscape(k), OAuthEscape(v));
    });
  }
  // Sorting comes after escaping because the server orders the escaped forms, by name and then by
  // value. The order can differ: "[" sorts after "A", but its escaped form "%5B" sorts before it.
  std::sort(all.begin(), all.end());
  std::string normalized;
  for (const auto& [k, v] : all) {
    if (!normalized.empty()) normalized += '&';
    normalized += k + "=" + v;
  }
  // The parameters are escaped a second time as one string, so a value "a b" appears as "a%20b" in
  // the normalized text and as "a%2520b" here. The method is inserted as given and must match the
  // one sent.
  const std::string base = method + "&" + OAuthEscape(base_uri) + "&" + OAuthEscape(normalized);
  // The "&" stays even when there is no token secret, so a consumer secret "abc" alone gives the
  // key "abc&".
  const std::string key = OAuthEscape(consumer.secret) + "&" + OAuthEscape(token_secret);
  // Added only after the base string is built, as a signature cannot cover itself. The header loop
  // then escapes any "+", "/" or "=" in its base64 text.
  protocol.emplace_back("oauth_signature", base64::StdEncode(HmacSha1(key, base)));

  std::string header = "OAuth ";
  for (std::size_t i = 0; i < protocol.size(); ++i) {
    if (i) header += ", ";
    header += OAuthEscape(protocol[i].first) + "=\"" + OAuthEscape(protocol[i].second) + "\"";
  }
  return header;
}

Result<OAuth1Credentials> RequestTemporaryCredentials(const std::string& url,
                                                      const OAuth1Consumer& consumer,
                                                      const std::string& callback) {
  // The signed method and URL must equal what PostForCredentials sends, because the server
  // rebuilds the base string from the request it receives.
  return PostForCredentials(
      url, OAuth1Authorization("POST", url, consumer, "", "", {{"oauth_callback", callback}}));
}

Result<OAuth1Credentials> RequestTokenCredentials(const std::string& url,
                                                  const OAuth1Consumer& consumer,
                                                  const OAuth1Credentials& temporary,
                                                  const std::string& verifier) {
  // The temporary token travels in the header, while its secret is used only as the second half of
  // the signing key.
  return PostForCredentials(
      url, OAuth1Authorization("POST", url, consumer, temporary.token, temporary.secret,
                               {{"oauth_verifier", verifier}}));
}

Result<nlohmann::json> FetchJsonOAuth1(const std::string& url, const OAuth1Consumer& consumer,
                                       const OAuth1Credentials& token) {
  if (auto ok = CheckServiceURL(url); !ok) return std::unexpected(ok.error());
  curl::HttpRequest request{.url = url,
                            .timeout = kCallTimeout,
                            .connect_timeout = kConnectTimeout,
                            .max_body = kMaxDocument};
  // The signature names GET although the request sets no method, so the two agree only while GET
  // is the default of HttpRequest. The URL is signed with its query, exactly as it is requested.
  request.headers.emplace_back(
      "Authorization", OAuth1Authorization("GET", url, consumer, token.token, token.secret, {}));
  auto reply = curl::Perform(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    return Fail(
        fmt::format("{} responded with a {} trying to fetch user information", url, reply->status),
        ErrorKind::kRemote);
  }
  auto doc = record::ParseJsonOrDiscarded(reply->body);
  // Any valid JSON passes, including an array or a bare number; a caller that needs an object must
  // check for it.
  if (doc.is_discarded()) return Fail(url + ": answer is not JSON", ErrorKind::kProtocol);
  return doc;
}

}  // namespace orv::platform::oauthclient
