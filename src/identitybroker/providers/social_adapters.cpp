/*
 * Connects outside sign-in services to the broker's Provider interface. MakeSocialAdapter chooses
 * the adapter by name; after that a login spans two requests. BeginAuth creates a session with the
 * URL to visit, which Marshal saves and UnmarshalSession restores; Authorize then trades the
 * callback's code for a token, and FetchUser turns the token into a ProviderUser. FetchUser has to
 * follow Authorize on the same session object, because the token is not part of the saved text.
 * OAuth2Adapter reads the service's profile endpoint, while OIDCAdapter starts from verified ID
 * token claims.
 */
#include "identitybroker/providers/social_adapters.hpp"

#include <algorithm>

#include "identitybroker/providers/broker_utils.hpp"
#include "identitybroker/providers/oauth1_adapter.hpp"
#include "identitybroker/providers/social_services.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/oauthclient/oauth2.hpp"
#include "platform/oauthclient/oidc.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace oauth = platform::oauthclient;
using providerregistry::AuthSession;
using providerregistry::Provider;
using Json = record::Json;

// One pending or completed OAuth 2 / OpenID Connect authorisation.
class OAuth2Session : public AuthSession {
 public:
  Result<std::string> GetAuthURL() const override {
    if (auth_url.empty())
      return Fail("an AuthURL has not been set", ErrorKind::kFailedPrecondition);
    return auth_url;
  }
  Status Authorize(Provider& provider, const platform::http::Values& params) override;
  // The nonce has to survive until the callback, where the ID token is checked against it. The
  // token is left out, so a restored session must pass Authorize before FetchUser can use it.
  std::string Marshal() const override {
    return record::DumpJson(Json{{"AuthURL", auth_url}, {"Nonce", nonce}});
  }

  std::string auth_url;
  std::string nonce;
  oauth::Token token;
};

// Numbers are returned as their JSON text, so a numeric id 42 becomes "42". An empty path, a
// missing member and a value of another type such as null or true all give "", and callers cannot
// tell them apart.
std::string TextAt(const Json& doc, const std::string& path) {
  if (path.empty()) return "";
  const Json* value = JsonAtPath(doc, path);
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return record::DumpJson(*value);
  return "";
}

void FillTokens(quelp::ProviderUser& user, const oauth::Token& token) {
  user.AccessToken = token.access_token;
  user.RefreshToken = token.refresh_token;
  user.ExpiresAt = token.expiry;
  // An answer without an id_token is normal for plain OAuth 2; IDToken then keeps its initial
  // value.
  if (auto it = token.raw.find("id_token"); it != token.raw.end() && it->is_string()) {
    user.IDToken = it->get<std::string>();
  }
}

// The primary, confirmed address of a list of the user's addresses.
std::string PrimaryEmail(const Json& list) {
  // Accepts a bare array as well as an object that holds the array under "values", and either
  // spelling of the two flags. The first address with both flags wins; with none the result is "",
  // not an unconfirmed address.
  const Json& items = list.is_object() && list.contains("values") ? list["values"] : list;
  if (!items.is_array()) return "";
  for (const auto& item : items) {
    const bool primary = item.value("primary", false) || item.value("is_primary", false);
    const bool confirmed = item.value("verified", false) || item.value("is_confirmed", false);
    if (primary && confirmed) return TextAt(item, "email");
  }
  return "";
}

class OAuth2Adapter : public Provider {
 public:
  OAuth2Adapter(const AdapterSettings& settings, SocialService service)
      : name_(settings.name), service_(std::move(service)) {
    // Reads the scopes and endpoints from service_, because the parameter has already been moved
    // from.
    config_ = {settings.key, settings.secret, settings.callback_url, service_.scopes,
               service_.endpoints};
  }
  std::string Name() const override { return name_; }
  std::string CallbackURL() const override { return config_.redirect_url; }
  bool UsesState() const override { return true; }
  Result<std::unique_ptr<AuthSession>> BeginAuth(std::string_view state) override {
    auto session = std::make_unique<OAuth2Session>();
    session->auth_url = oauth::AuthCodeURL(config_, state);
    return std::unique_ptr<AuthSession>(std::move(session));
  }
  Result<std::unique_ptr<AuthSession>> UnmarshalSession(std::string_view saved) override {
    auto doc = record::ParseJsonOrDiscarded(saved);
    // Catches unreadable text as well as JSON that is no object. A missing member is no error: it
    // becomes "", and a session without AuthURL then fails in GetAuthURL.
    if (!doc.is_object())
      return Fail("cannot read the saved login session", ErrorKind::kInvalidArgument);
    auto session = std::make_unique<OAuth2Session>();
    session->auth_url = doc.value("AuthURL", "");
    session->nonce = doc.value("Nonce", "");
    return std::unique_ptr<AuthSession>(std::move(session));
  }
  Result<quelp::ProviderUser> FetchUser(AuthSession& generic) override {
    // The cast is unchecked, so the session must be an OAuth2Session, the type that BeginAuth and
    // UnmarshalSession of these adapters create.
    auto& session = static_cast<OAuth2Session&>(generic);
    if (session.token.access_token.empty()) {
      return Fail(name_ + " cannot get user information without accessToken",
                  ErrorKind::kFailedPrecondition);
    }
    std::string url = service_.profile_url;
    // A service without a fixed profile URL names a member of the token answer that holds the
    // address for this user.
    if (url.empty()) url = TextAt(session.token.raw, service_.profile_url_member);
    auto profile = oauth::FetchJson(url, session.token.access_token, service_.profile_method,
                                    service_.profile_body);
    if (!profile) return std::unexpected(profile.error());
    quelp::ProviderUser user;
    user.Provider = name_;
    const auto& f = service_.fields;
    user.UserID = TextAt(*profile, f.id);
    user.Email = TextAt(*profile, f.email);
    user.Name = TextAt(*profile, f.name);
    user.FirstName = TextAt(*profile, f.first_name);
    user.LastName = TextAt(*profile, f.last_name);
    user.NickName = TextAt(*profile, f.nick_name);
    user.AvatarURL = TextAt(*profile, f.avatar);
    user.Location = TextAt(*profile, f.location);
    user.Description = TextAt(*profile, f.description);
    // Keeps RawData an object even when the profile answer is something else, such as an array.
    user.RawData = profile->is_object() ? *profile : Json::object();
    // The separate address list is requested only when the profile gave no email. A failed request
    // does not end the login; the user is returned with an empty Email.
    if (user.Email.empty() && !service_.emails_url.empty()) {
      if (auto emails = oauth::FetchJson(service_.emails_url, session.token.access_token)) {
        user.Email = PrimaryEmail(*emails);
      }
    }
    FillTokens(user, session.token);
    return user;
  }

  const oauth::Config& config() const { return config_; }

 protected:
  std::string name_;
  SocialService service_;
  oauth::Config config_;
};

class OIDCAdapter : public OAuth2Adapter {
 public:
  // The base gets an empty SocialService, so the scopes and endpoints it copies into config_ are
  // empty too. The body then fills both from the settings and the discovery document.
  OIDCAdapter(const AdapterSettings& settings, oauth::Discovery discovery)
      : OAuth2Adapter(settings, SocialService{}),
        discovery_(std::move(discovery)),
        skip_user_info_(settings.skip_user_info_request) {
    config_.scopes = OpenIDScopes(settings.scopes);
    config_.endpoints = {discovery_.authorization_endpoint, discovery_.token_endpoint};
  }
  Result<std::unique_ptr<AuthSession>> BeginAuth(std::string_view state) override {
    auto session = std::make_unique<OAuth2Session>();
    // 24 bytes are exactly 32 base64 characters, so no padding arises. Replacing '+' and '/' makes
    // the nonce fit for a URL. The same value goes into the session and the URL, so that FetchUser
    // can require it in the ID token.
    session->nonce = base64::RawStdEncode(secure::RandomBytes(24));
    for (char& c : session->nonce) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    session->auth_url = oauth::AuthCodeURL(config_, state, {{"nonce", session->nonce}});
    return std::unique_ptr<AuthSession>(std::move(session));
  }
  Result<quelp::ProviderUser> FetchUser(AuthSession& generic) override {
    auto& session = static_cast<OAuth2Session&>(generic);
    auto id_token = session.token.raw.find("id_token");
    if (id_token == session.token.raw.end() || !id_token->is_string()) {
      return Fail("openid-connect: the token answer carries no id_token", ErrorKind::kProtocol);
    }
    // Ties the token to this issuer, this client and the nonce sent at the begin. No claim is used
    // before this has succeeded.
    auto claims =
        oauth::VerifyIDToken(id_token->get<std::string>(), {.issuer = discovery_.issuer,
                                                            .client_id = config_.client_id,
                                                            .nonce = session.nonce,
                                                            .jwks_uri = discovery_.jwks_uri});
    if (!claims) return std::unexpected(claims.error());
    Json merged = *claims;
    // Unlike the address list in OAuth2Adapter, a user info request that fails ends the login.
    if (!skip_user_info_ && !discovery_.userinfo_endpoint.empty()) {
      auto info = oauth::FetchJson(discovery_.userinfo_endpoint, session.token.access_token);
      if (!info) return std::unexpected(info.error());
      // Checked before the merge, because update overwrites: where both have a member, the user
      // info wins, and an answer about someone else would replace the verified claims. An answer
      // without "sub" reads as "" and does not match a token that has one.
      if (!info->is_object() || TextAt(*info, "sub") != TextAt(merged, "sub")) {
        return Fail("openid-connect: user info is about another subject", ErrorKind::kProtocol);
      }
      merged.update(*info);
    }
    quelp::ProviderUser user;
    user.Provider = name_;
    user.UserID = TextAt(merged, "sub");
    user.Email = TextAt(merged, "email");
    user.Name = TextAt(merged, "name");
    user.FirstName = TextAt(merged, "given_name");
    user.LastName = TextAt(merged, "family_name");
    user.NickName = TextAt(merged, "nickname");
    if (user.NickName.empty()) user.NickName = TextAt(merged, "preferred_username");
    user.AvatarURL = TextAt(merged, "picture");
    user.Location = TextAt(merged, "locale");
    // Moved only after the fields above have been read from merged.
    user.RawData = std::move(merged);
    FillTokens(user, session.token);
    return user;
  }

 private:
  oauth::Discovery discovery_;
  bool skip_user_info_;
};

// Defined after the adapters because the cast and config() need OAuth2Adapter to be a complete
// type. OIDCAdapter derives from it, so both kinds pass the cast, while another provider gives
// null and an error.
Status OAuth2Session::Authorize(Provider& provider, const platform::http::Values& params) {
  auto* adapter = dynamic_cast<OAuth2Adapter*>(&provider);
  if (!adapter) return Fail("the login session belongs to another kind of provider");
  // Looked at before the code, so that a refusal is reported with the provider's own error and not
  // as a missing code.
  if (auto error = params.find("error"); error != params.end() && !error->second.empty()) {
    return Fail("the provider refused the sign-in: " + error->second.front(), ErrorKind::kRemote);
  }
  auto code = params.find("code");
  if (code == params.end() || code->second.empty() || code->second.front().empty()) {
    return Fail("the callback carries no authorisation code", ErrorKind::kInvalidArgument);
  }
  auto token = oauth::Exchange(adapter->config(), code->second.front());
  if (!token) return std::unexpected(token.error());
  // The local result hides the member of the same name, so this-> is needed to store the token in
  // the session for FetchUser.
  this->token = std::move(*token);
  return Ok();
}

}  // namespace

std::vector<std::string> OpenIDScopes(std::vector<std::string> configured) {
  // OpenID Connect requires the "openid" scope, and FetchUser fails without an id_token. {"email"}
  // becomes {"email", "openid"}; a list that already has it is returned unchanged.
  if (std::find(configured.begin(), configured.end(), "openid") == configured.end()) {
    configured.emplace_back("openid");
  }
  return configured;
}

// An unknown name gives a successful result that holds a null pointer, so callers must check the
// pointer as well as the result. For OpenID Connect, discovery runs here, which means that
// creating the adapter can fail before a login begins.
Result<std::shared_ptr<Provider>> MakeSocialAdapter(const AdapterSettings& settings) {
  if (settings.name == kOpenIDConnectAdapter) {
    auto discovery = oauth::Discover(settings.discover_url);
    if (!discovery) return std::unexpected(discovery.error());
    return std::shared_ptr<Provider>(std::make_shared<OIDCAdapter>(settings, *discovery));
  }
  if (settings.name == kTwitterAdapter) return MakeTwitterAdapter(settings);
  if (auto service = FindSocialService(settings.name)) {
    return std::shared_ptr<Provider>(std::make_shared<OAuth2Adapter>(settings, *service));
  }
  return std::shared_ptr<Provider>();
}

}  // namespace orv::identitybroker::providers
