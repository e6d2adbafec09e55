/*
 * Signs users in through Twitter with OAuth 1.0a. BeginAuth fetches temporary credentials and puts
 * them into a session with the address to send the browser to; Marshal and UnmarshalSession carry
 * that session over the redirect. On the callback, Authorize checks the returned token and trades
 * the temporary credentials for access credentials, which FetchUser needs to read the profile.
 * Authorize and FetchUser must therefore run on the same session object, as the access credentials
 * are not part of the saved text.
 */
#include "identitybroker/providers/oauth1_adapter.hpp"

#include "identitybroker/providers/social_services.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/oauthclient/oauth1.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace oauth = platform::oauthclient;
using providerregistry::AuthSession;
using providerregistry::Provider;
using Json = record::Json;

class OAuth1Session : public AuthSession {
 public:
  Result<std::string> GetAuthURL() const override {
    if (auth_url.empty())
      return Fail("an AuthURL has not been set", ErrorKind::kFailedPrecondition);
    return auth_url;
  }
  Status Authorize(Provider& provider, const platform::http::Values& params) override;
  std::string Marshal() const override {
    // UnmarshalSession reads these same three key names, so a change here must be made there too.
    // `access` is left out, so a restored session has to be authorized before FetchUser accepts
    // it.
    return record::DumpJson(Json{
        {"AuthURL", auth_url}, {"RequestToken", request.token}, {"RequestSecret", request.secret}});
  }

  std::string auth_url;
  oauth::OAuth1Credentials request;
  oauth::OAuth1Credentials access;
};

// The first value of a parameter; a missing key and a key with no values both give "", which
// Authorize refuses.
std::string First(const platform::http::Values& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() || it->second.empty() ? "" : it->second.front();
}

// A missing key and a value that is not a string both give "", so an incomplete profile leaves
// fields empty instead of failing.
std::string Text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class TwitterAdapter : public Provider {
 public:
  explicit TwitterAdapter(const AdapterSettings& settings)
      : consumer_{settings.key, settings.secret},
        callback_(settings.callback_url),
        service_(TwitterService()) {}
  std::string Name() const override { return std::string(kTwitterAdapter); }
  std::string CallbackURL() const override { return callback_; }
  // Authorize ties the callback to its session by oauth_token, so there is no state value, and
  // BeginAuth ignores its argument.
  bool UsesState() const override { return false; }
  Result<std::unique_ptr<AuthSession>> BeginAuth(std::string_view) override {
    auto temporary =
        oauth::RequestTemporaryCredentials(service_.request_token_url, consumer_, callback_);
    if (!temporary) return std::unexpected(temporary.error());
    auto session = std::make_unique<OAuth1Session>();
    session->request = std::move(*temporary);
    // The token joins with "&" when the configured address already has a query and with "?"
    // otherwise; FormEncode escapes it for use there.
    session->auth_url = service_.authorize_url +
                        (service_.authorize_url.find('?') == std::string::npos ? "?" : "&") +
                        platform::curl::FormEncode({{"oauth_token", session->request.token}});
    return std::unique_ptr<AuthSession>(std::move(session));
  }
  Result<std::unique_ptr<AuthSession>> UnmarshalSession(std::string_view saved) override {
    auto doc = record::ParseJsonOrDiscarded(saved);
    // Valid JSON that is not an object, such as a list, is refused as well. An object that lacks a
    // field still restores, with that field empty; without RequestToken, Authorize then refuses
    // it.
    if (!doc.is_object())
      return Fail("cannot read the saved login session", ErrorKind::kInvalidArgument);
    auto session = std::make_unique<OAuth1Session>();
    session->auth_url = Text(doc, "AuthURL");
    session->request.token = Text(doc, "RequestToken");
    session->request.secret = Text(doc, "RequestSecret");
    return std::unique_ptr<AuthSession>(std::move(session));
  }
  Result<quelp::ProviderUser> FetchUser(AuthSession& generic) override {
    // The cast is unchecked, so the session must be one made by this adapter's BeginAuth or
    // UnmarshalSession.
    auto& session = static_cast<OAuth1Session&>(generic);
    // An empty token means that Authorize has not succeeded on this session object.
    if (session.access.token.empty()) {
      return Fail("twitter cannot get user information without accessToken",
                  ErrorKind::kFailedPrecondition);
    }
    std::string url = service_.profile_url;
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("include_email=true");
    auto profile = oauth::FetchJsonOAuth1(url, consumer_, session.access);
    if (!profile) return std::unexpected(profile.error());
    quelp::ProviderUser user;
    user.Provider = std::string(kTwitterAdapter);
    user.UserID = Text(*profile, "id_str");
    user.Email = Text(*profile, "email");
    user.Name = Text(*profile, "name");
    user.NickName = Text(*profile, "screen_name");
    user.Description = Text(*profile, "description");
    user.AvatarURL = Text(*profile, "profile_image_url_https");
    user.Location = Text(*profile, "location");
    user.AccessToken = session.access.token;
    user.AccessTokenSecret = session.access.secret;
    // RawData stays an object even if the service answers with another JSON type.
    user.RawData = profile->is_object() ? *profile : Json::object();
    return user;
  }

  const oauth::OAuth1Consumer& consumer() const { return consumer_; }
  const OAuth1Service& service() const { return service_; }

 private:
  oauth::OAuth1Consumer consumer_;
  std::string callback_;
  OAuth1Service service_;
};

Status OAuth1Session::Authorize(Provider& provider, const platform::http::Values& params) {
  // The consumer key and the service addresses live in the adapter, so any other provider type is
  // refused before the callback is looked at.
  auto* adapter = dynamic_cast<TwitterAdapter*>(&provider);
  if (!adapter) return Fail("the login session belongs to another kind of provider");
  // The callback must return the temporary credentials this browser began with.
  const std::string returned = First(params, "oauth_token");
  // The check for an empty token comes first because a session without a token and a callback
  // without oauth_token would otherwise compare "" with "" and match.
  if (request.token.empty() || !secure::ConstantTimeEquals(returned, request.token)) {
    return Fail("oauth_token does not match the login session", ErrorKind::kPermissionDenied);
  }
  const std::string verifier = First(params, "oauth_verifier");
  if (verifier.empty())
    return Fail("the callback carries no oauth_verifier", ErrorKind::kInvalidArgument);
  auto access = oauth::RequestTokenCredentials(adapter->service().access_token_url,
                                               adapter->consumer(), request, verifier);
  if (!access) return std::unexpected(access.error());
  // `this->` is needed, since the local result has the same name as the member.
  this->access = std::move(*access);
  return Ok();
}

}  // namespace

Result<std::shared_ptr<Provider>> MakeTwitterAdapter(const AdapterSettings& settings) {
  return std::shared_ptr<Provider>(std::make_shared<TwitterAdapter>(settings));
}

}  // namespace orv::identitybroker::providers
