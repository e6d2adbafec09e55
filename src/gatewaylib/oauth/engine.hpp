#pragma once
// The OAuth 2.0 authorisation server: turns authorise requests (response types "code" and
// "token"), token requests (grants "authorization_code", "refresh_token", "password",
// "client_credentials", "assertion") and token information requests into decisions, asking a
// storage for clients, codes and grants and generators for codes and tokens. It writes
// nothing to a connection: every outcome is a Response the caller renders.
//
//   Server server(config, storage, codes, tokens);
//   Response response = server.NewResponse();
//   if (auto ar = server.HandleAccessRequest(response, request)) {
//     ar->Authorized = CheckedByTheCaller(*ar);   // the engine never authorises by itself
//     server.FinishAccessRequest(response, request, *ar);
//   }
//
// The safe forms it keeps: codes and refresh tokens are taken from the storage in one atomic
// step before a token is issued (a second exchange finds nothing: "invalid_grant"); client
// secrets compare in constant time; a refresh may only narrow the scope of its grant; an
// "assertion" grant is refused unless the server has an assertion verifier; a request that
// repeats an OAuth parameter is refused ("invalid_request"); a code or token that could not be
// stored is never handed out ("server_error").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gatewaylib/oauth/records.hpp"
#include "gatewaylib/oauth/response.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::oauth {

inline constexpr std::string_view kResponseCode = "code";
inline constexpr std::string_view kResponseToken = "token";
inline constexpr std::string_view kGrantAuthorizationCode = "authorization_code";
inline constexpr std::string_view kGrantRefreshToken = "refresh_token";
inline constexpr std::string_view kGrantPassword = "password";
inline constexpr std::string_view kGrantClientCredentials = "client_credentials";
inline constexpr std::string_view kGrantAssertion = "assertion";
inline constexpr std::string_view kGrantImplicit = "__implicit";

struct ServerConfig {
  std::int32_t AuthorizationExpiration = 250;
  std::int32_t AccessExpiration = 3600;
  std::string TokenType = "bearer";
  std::vector<std::string> AllowedAuthorizeTypes;
  std::vector<std::string> AllowedAccessTypes;
  int ErrorStatusCode = 200;
  bool AllowClientSecretInParams = false;
  bool AllowGetAccessRequest = false;
  std::string RedirectUriSeparator;  // empty: a client's redirect URI text is one URI
};

// The HTTP request as the engine reads it: its method, its Authorization header and its form
// (query and body values together; form_error when the body did not parse).
struct OAuthRequest {
  std::string method = "POST";
  std::string authorization;
  platform::http::Values form;
  std::optional<std::string> form_error;

  // The first value of a name, empty when absent.
  std::string Value(const std::string& name) const;
  bool Has(const std::string& name) const { return form.contains(name); }
};

// Where clients, codes and grants are kept. Errors are returned, never swallowed: a save that
// failed fails the request.
class Storage {
 public:
  virtual ~Storage() = default;
  // A client with an empty id counts as none.
  virtual Result<OAuthClient> GetClient(const std::string& id) = 0;
  virtual Status SaveAuthorize(const AuthorizeData& data) = 0;
  virtual Result<AuthorizeData> LoadAuthorize(const std::string& code) = 0;
  // The code's record, removed in the same atomic step.
  virtual Result<AuthorizeData> TakeAuthorize(const std::string& code) = 0;
  virtual Status RemoveAuthorize(const std::string& code) = 0;
  // May change the record's ExpiresIn (the gateway's token lifetime setting).
  virtual Status SaveAccess(AccessData& data) = 0;
  virtual Result<AccessData> LoadAccess(const std::string& token) = 0;
  virtual Status RemoveAccess(const std::string& token) = 0;
  virtual Result<AccessData> LoadRefresh(const std::string& token) = 0;
  // The refresh token's record, removed in the same atomic step.
  virtual Result<AccessData> TakeRefresh(const std::string& token) = 0;
  virtual Status RemoveRefresh(const std::string& token) = 0;
};

class AuthorizeTokenGen {
 public:
  virtual ~AuthorizeTokenGen() = default;
  virtual Result<std::string> GenerateAuthorizeToken(const AuthorizeData& data) = 0;
};

// A random version-4 UUID's 16 bytes in URL-safe base64 without padding: 22 characters.
class AuthorizeTokenGenDefault : public AuthorizeTokenGen {
 public:
  Result<std::string> GenerateAuthorizeToken(const AuthorizeData& data) override;
};

struct IssuedTokens {
  std::string access;
  std::string refresh;  // empty when none was asked for
};

class AccessTokenGen {
 public:
  virtual ~AccessTokenGen() = default;
  virtual Result<IssuedTokens> GenerateAccessToken(const AccessData& data,
                                                   bool generate_refresh) = 0;
};

struct AuthorizeRequest {
  std::string Type;
  OAuthClient Client;
  std::string Scope;
  std::string RedirectUri;
  std::string State;
  bool Authorized = false;  // set by the caller
  std::int32_t Expiration = 0;
  record::Json UserData;  // set by the caller
};

struct AccessRequest {
  std::string Type;
  std::string Code;  // the code, or the refresh token of a refresh grant
  OAuthClient Client;
  std::optional<oauth::AuthorizeData> AuthorizeData;
  std::optional<oauth::AccessData> AccessData;  // the grant a refresh replaces
  std::optional<oauth::AccessData> ForceAccessData;
  std::string RedirectUri;
  std::string Scope;
  std::string Username;
  std::string Password;
  std::string AssertionType;
  std::string Assertion;
  bool Authorized = false;  // set by the caller
  std::int32_t Expiration = 0;
  bool GenerateRefresh = false;
  record::Json UserData;
};

struct InfoRequest {
  std::string Code;  // the bearer token
  oauth::AccessData AccessData;
};

// Checks an "assertion" grant's assertion; true accepts it.
using AssertionVerifier = std::function<bool(const AccessRequest& request)>;

class Server {
 public:
  Server(ServerConfig config, std::shared_ptr<Storage> storage,
         std::shared_ptr<AuthorizeTokenGen> codes, std::shared_ptr<AccessTokenGen> tokens,
         AssertionVerifier assertions = nullptr);

  const ServerConfig& config() const { return config_; }
  Storage& storage() { return *storage_; }

  Response NewResponse() const { return Response(config_.ErrorStatusCode); }

  std::optional<AuthorizeRequest> HandleAuthorizeRequest(Response& response,
                                                         const OAuthRequest& request);
  void FinishAuthorizeRequest(Response& response, const OAuthRequest& request,
                              AuthorizeRequest& authorize);
  std::optional<AccessRequest> HandleAccessRequest(Response& response, const OAuthRequest& request);
  void FinishAccessRequest(Response& response, const OAuthRequest& request, AccessRequest& access);
  std::optional<InfoRequest> HandleInfoRequest(Response& response, const OAuthRequest& request);
  void FinishInfoRequest(Response& response, const OAuthRequest& request, const InfoRequest& info);

 private:
  struct Credentials {
    std::string user;
    std::string password;
  };
  std::optional<Credentials> ClientAuth(Response& response, const OAuthRequest& request);
  // Puts the client the credentials authenticate into the request; false with the response
  // failed.
  bool Authenticate(Response& response, const Credentials& credentials, AccessRequest& access);
  std::optional<AccessRequest> AuthorizationCodeGrant(Response& response,
                                                      const OAuthRequest& request);
  std::optional<AccessRequest> RefreshTokenGrant(Response& response, const OAuthRequest& request);
  std::optional<AccessRequest> PasswordGrant(Response& response, const OAuthRequest& request);
  std::optional<AccessRequest> ClientCredentialsGrant(Response& response,
                                                      const OAuthRequest& request);
  std::optional<AccessRequest> AssertionGrant(Response& response, const OAuthRequest& request);

  ServerConfig config_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<AuthorizeTokenGen> codes_;
  std::shared_ptr<AccessTokenGen> tokens_;
  AssertionVerifier assertions_;
};

// Client credentials of a Basic "Authorization" header: none without a header; "Invalid
// authorization header" unless it is exactly "Basic <base64>"; "Invalid authorization message"
// when the decoded text has no ":".
struct BasicAuth {
  std::string Username;
  std::string Password;
};
Result<std::optional<BasicAuth>> CheckBasicAuth(std::string_view authorization);
// The bearer token of the header, else of the "code" form value; none when neither has one.
std::optional<std::string> CheckBearerAuth(std::string_view authorization, std::string_view code);

// OAuth parameters are never repeated (RFC 6749, 3.1): a second value would leave it to the
// reader which one counts. Fails the response with "invalid_request" when one is; true then.
bool RefuseRepeatedParameters(Response& response, const OAuthRequest& request);

// Whether the list holds the value (exact comparison): allowed response and grant types.
bool AllowedType(const std::vector<std::string>& list, std::string_view value);

// Whether every scope of `requested` (separated by blanks) is among those of `granted`.
bool ScopeWithin(std::string_view requested, std::string_view granted);

}  // namespace orv::gatewaylib::oauth
