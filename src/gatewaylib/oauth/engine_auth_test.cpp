/*
 * Checks the engine's authentication helpers on their own, then the engine's rules without a
 * network or a database. The helper tests call the Bearer, Basic, scope and code functions
 * directly. The engine tests build a Server from an in-memory storage that knows one client and
 * from a token generator with fixed answers, so errors and redirect URLs can be compared as exact
 * text. The engine writes its outcome into the Response it is given, so every request here gets a
 * fresh one.
 */
#include <gtest/gtest.h>

#include <regex>

#include "gatewaylib/oauth/engine.hpp"
#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// A token in a Bearer header wins over the code argument. With no header, or with the scheme
// alone, the code is the fallback; with neither the result is nullopt, not an empty string.
TEST(OAuthEngineAuth, BearerTokens) {
  struct Case {
    std::string header, code;
    std::optional<std::string> token;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", std::nullopt},
           {"", "c0de", "c0de"},
           {"Bearer t1", "", "t1"},
           {"Bearer t1", "c0de", "t1"},
           {"Basic t1", "", std::nullopt},
           {"Basic t1", "c0de", "t1"},
           {"Bearer", "", std::nullopt},
           {"Bearer", "c0de", "c0de"},
       }) {
    EXPECT_EQ(CheckBearerAuth(c.header, c.code), c.token) << c.header << "|" << c.code;
  }
}

TEST(OAuthEngineAuth, BasicCredentials) {
  // The result has two layers: the outer one fails on a malformed header, the inner one is empty
  // when no header was sent. That lets a caller tell "nothing sent" from "sent but unreadable".
  auto none = CheckBasicAuth("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The split is at the first colon, so a password may contain colons: "id:pa:ss" gives "id" and
  // "pa:ss".
  auto both = CheckBasicAuth("Basic " + base64::StdEncode("id:pa:ss"));
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->Username, "id");
  EXPECT_EQ((*both)->Password, "pa:ss");
  EXPECT_EQ(CheckBasicAuth("Basic " + base64::StdEncode("idpass")).error().message,
            "Invalid authorization message");
  EXPECT_EQ(CheckBasicAuth("Bearer x").error().message, "Invalid authorization header");
  EXPECT_FALSE(CheckBasicAuth("Basic %%%"));
}

// Each requested word must be among the granted ones; order and doubled spaces do not matter. An
// empty grant covers no requested word.
TEST(OAuthEngineAuth, ScopesAndCodes) {
  EXPECT_TRUE(ScopeWithin("read", "read write"));
  EXPECT_TRUE(ScopeWithin("write  read", "read write"));
  EXPECT_FALSE(ScopeWithin("read admin", "read write"));
  EXPECT_FALSE(ScopeWithin("read", ""));
  AuthorizeTokenGenDefault codes;
  auto a = codes.GenerateAuthorizeToken({});
  ASSERT_TRUE(a);
  // This alphabet needs no escaping in a URL, so the code can stand in a redirect as it is.
  EXPECT_TRUE(std::regex_match(*a, std::regex("[A-Za-z0-9_-]{22}"))) << *a;
  EXPECT_NE(*a, *codes.GenerateAuthorizeToken({}));
}

// An in-memory storage holding one client, for the engine's own rules.
class OneClient : public Storage {
 public:
  Result<OAuthClient> GetClient(const std::string& id) override {
    if (id != "c1") return Fail("key not found", ErrorKind::kNotFound);
    return OAuthClient{.ClientID = "c1",
                       .ClientSecret = "s1",
                       .ClientRedirectURI = "https://a.example/one;https://b.example/two"};
  }
  Status SaveAuthorize(const AuthorizeData&) override { return Ok(); }
  Result<AuthorizeData> LoadAuthorize(const std::string&) override { return Missing(); }
  Result<AuthorizeData> TakeAuthorize(const std::string&) override { return Missing(); }
  Status RemoveAuthorize(const std::string&) override { return Ok(); }
  Status SaveAccess(AccessData&) override { return Ok(); }
  Result<AccessData> LoadAccess(const std::string&) override { return Missing(); }
  Status RemoveAccess(const std::string&) override { return Ok(); }
  Result<AccessData> LoadRefresh(const std::string&) override { return Missing(); }
  Result<AccessData> TakeRefresh(const std::string&) override { return Missing(); }
  Status RemoveRefresh(const std::string&) override { return Ok(); }

 private:
  // Returns the bare unexpected value, which converts to a Result of either data type, so one
  // helper serves all the lookups.
  static std::unexpected<Error> Missing() { return Fail("key not found", ErrorKind::kNotFound); }
};

class FixedTokens : public AccessTokenGen {
 public:
  Result<IssuedTokens> GenerateAccessToken(const AccessData&, bool refresh) override {
    // The refresh token stays empty unless the engine asks for one.
    return IssuedTokens{"tok", refresh ? "ref" : ""};
  }
};

// The separator ";" must match the one in OneClient's redirect list, or the two registered URIs
// would be read as one.
Server MakeServer(bool secret_in_params) {
  ServerConfig conf;
  conf.AllowedAuthorizeTypes = {"code"};
  conf.AllowedAccessTypes = {"client_credentials"};
  conf.AllowClientSecretInParams = secret_in_params;
  conf.RedirectUriSeparator = ";";
  return Server(conf, std::make_shared<OneClient>(), std::make_shared<AuthorizeTokenGenDefault>(),
                std::make_shared<FixedTokens>());
}

TEST(OAuthEngine, ClientSecretInParamsFallsBackToBasicWithoutAnId) {
  Server server = MakeServer(true);
  OAuthRequest request;
  request.form = {
      {"grant_type", {"client_credentials"}}, {"client_id", {"c1"}}, {"client_secret", {"s1"}}};
  Response in_form = server.NewResponse();
  ASSERT_TRUE(server.HandleAccessRequest(in_form, request));

  // An empty client_id makes the engine ignore the secret still in the form, so it reports missing
  // credentials until the header supplies them.
  request.form["client_id"] = {""};
  Response without_id = server.NewResponse();
  EXPECT_FALSE(server.HandleAccessRequest(without_id, request));
  EXPECT_EQ(without_id.InternalError->message, "Client authentication not sent");
  request.authorization = "Basic " + base64::StdEncode("c1:s1");
  Response by_header = server.NewResponse();
  EXPECT_TRUE(server.HandleAccessRequest(by_header, request));

  Server strict = MakeServer(false);
  // With the header cleared, the form is the one place left with credentials, and this server does
  // not accept them there.
  request.authorization.clear();
  request.form["client_id"] = {"c1"};
  Response refused = strict.NewResponse();
  EXPECT_FALSE(strict.HandleAccessRequest(refused, request));
  EXPECT_EQ(refused.Output["error"], "invalid_request");
}

TEST(OAuthEngine, ABadRedirectIsAnsweredByRedirectToTheFirstRegisteredUri) {
  Server server = MakeServer(false);
  OAuthRequest request;
  request.method = "GET";
  request.form = {{"response_type", {"code"}},
                  {"client_id", {"c1"}},
                  {"state", {"st"}},
                  {"redirect_uri", {"https://b.example/elsewhere"}}};
  Response response = server.NewResponse();
  EXPECT_FALSE(server.HandleAuthorizeRequest(response, request));
  EXPECT_EQ(response.Output["error"], "invalid_request");
  EXPECT_EQ(response.Type, ResponseType::kRedirect);
  EXPECT_EQ(response.URL, "https://a.example/one");
  // The parameters come in alphabetical order, with spaces as "+" and commas as "%2C".
  EXPECT_EQ(*response.GetRedirectUrl(),
            "https://a.example/one?error=invalid_request&error_description=The+request+is+"
            "missing+a+required+parameter%2C+includes+an+invalid+parameter+value%2C+includes+"
            "a+parameter+more+than+once%2C+or+is+otherwise+malformed.&state=st");
  // Below the second registered URI is allowed, and the code is handed out with the state.
  request.form["redirect_uri"] = {"https://b.example/two/deeper"};
  Response allowed = server.NewResponse();
  auto authorize = server.HandleAuthorizeRequest(allowed, request);
  ASSERT_TRUE(authorize);
  // Handling the request only checks it. The caller must set this before finishing, or the answer
  // is access_denied.
  authorize->Authorized = true;
  server.FinishAuthorizeRequest(allowed, request, *authorize);
  EXPECT_EQ(allowed.URL, "https://b.example/two/deeper");
  EXPECT_EQ(allowed.Output["state"], "st");
  EXPECT_EQ(allowed.Output["code"].get<std::string>().size(), 22u);
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
