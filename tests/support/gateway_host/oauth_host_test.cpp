// An OAuth API's endpoints as clients and the owner's backend see them on a gateway node: the
// code flow, the token as a bearer key, errors, bad input, revocation, and the safe forms of
// the grants.
#include <gtest/gtest.h>


#include "tests/support/gateway_host/oauth_host_fixture.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"

namespace orv::test_support {
namespace {

namespace gw = gatewaylib;

// Runs a real gateway process for each test and checks both sides of it: the HTTP answers a client
// gets and the records left in the fixture's Redis. The usual path starts with the owner's
// authorize-client call, which yields a code; the exchange turns the code into access and refresh
// tokens, and the access token then serves as a bearer key until it is revoked. APIs, clients and
// configuration are written before the host process starts, and Redis is read directly afterwards,
// so a right answer with wrong stored state still fails. Race and cluster behaviour is checked by
// counting issued tokens and published messages.
TEST_F(OAuthHost, CodeFlowIssuesATokenThatIsABearerKeyAndTellsTheKeyChangeUrl) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string authorize = host.url() + "/oa/orv/oauth/authorize-client";
  const std::string form =
      "response_type=code&client_id=c1&redirect_uri=" + std::string(kOAuthRedirect) +
      "&state=st&key_rules=" + std::string(kKeyRules);

  // The form is complete and valid here, so the refusal can come only from the missing owner
  // header. The whole body is compared, including its final newline.
  auto anonymous = Send(authorize, "POST", form, FormOnly());
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(
      anonymous.body,
      R"({"status":"error","message":"Attempted administrative access with invalid or missing key!"})"
      "\n");

  // The same form with the owner's header succeeds, this time on the path with a trailing "/", so
  // both spellings of the endpoint are covered. The status is asserted because every later step
  // needs the code.
  auto authorised = Send(authorize + "/", "POST", form, Owner());
  ASSERT_EQ(authorised.status, 200) << authorised.body;
  std::string code = Field(authorised, "code");
  // regex_match must cover the whole string, so a longer or shorter code fails. 22 characters is
  // the length of 16 bytes in unpadded URL-safe base64, and this alphabet lets the code go into
  // URLs and forms without escaping.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9_-]{22}"))) << code;
  EXPECT_EQ(Field(authorised, "redirect_to"),
            std::string(kOAuthRedirect) + "?code=" + code + "&state=st");
  EXPECT_EQ(Field(authorised, "state"), "st");

  auto issued = Exchange(host, code);
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(HeaderValue(issued, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderValue(issued, "Cache-Control"), "no-cache, no-store, must-revalidate");
  auto body = record::ParseJsonOrThrow(issued.body);
  std::string token = body["access_token"];
  std::string refresh = body["refresh_token"];
  // The lifetime told to the client has to agree with the TTL of the stored grant, which is read
  // from Redis below.
  EXPECT_EQ(body["expires_in"], 3600);
  EXPECT_EQ(body["token_type"], "bearer");
  EXPECT_EQ(refresh.size(), 48u);

  // The grant under the token's digest, its key session and the client's token list.
  std::string hashed = gw::storage::HashKey(token);
  // If the digest equalled the token, the lookups below would also pass for a token stored in the
  // clear.
  ASSERT_NE(hashed, token);
  // TTL counts whole seconds down from 3600, so a window of 10 s allows for a slow run. Redis
  // answers -1 for a key without expiry and -2 for a missing key, and both fail the lower bound.
  int ttl = std::stoi(Redis({"TTL", "oauth-data.oa.oauth-access." + hashed}));
  EXPECT_GT(ttl, 3590);
  EXPECT_LE(ttl, 3600);
  auto session = record::ParseJsonOrThrow(Redis({"GET", "apikey-" + hashed}));
  EXPECT_EQ(session["oauth_client_id"], "c1");
  // The range 0 to -1 is the whole sorted set, so equality with one digest also shows that no
  // other token is listed for c1.
  EXPECT_EQ(Redis({"ZRANGE", "oauth-data.oa.oauth-client-tokens.c1", "0", "-1"}), hashed);
  // The exchange must consume the code: left in the store, it could be exchanged again.
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-authorize." + code}), "0");

  EXPECT_EQ(BearerStatus(host, token), 200);
  // A key with the organisation's prefix that was never issued. Its refusal shows that the 200
  // above depends on the stored session and not on the API letting every bearer key through.
  EXPECT_NE(BearerStatus(host, "org1" + std::string(32, 'f')), 200);

  // The key-change URL hears of the token, in the background.
  auto sent = KeyChanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("X-Orv-Shared-Secret"), "shared");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  // Whole objects are compared, so an extra or missing field fails too. old_refresh_token is empty
  // because this token came from a code and replaces no earlier grant.
  EXPECT_EQ(record::ParseJsonOrThrow(sent[0].body), (Json{{"auth_code", code},
                                                          {"new_oauth_token", token},
                                                          {"refresh_token", refresh},
                                                          {"old_refresh_token", ""},
                                                          {"notification_type", "new"}}));
}

TEST_F(OAuthHost, TheBrowsersAuthoriseRequestGoesToTheLoginPage) {
  WriteOAuthApi("ob", "/ob");  // no "/" at its end: the endpoints get one
  AddClients("ob");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string query =
      "response_type=code&client_id=c1&redirect_uri=" + std::string(kOAuthRedirect) + "&state=s1";
  // Both listen paths must behave alike: "/oa/" as the fixture writes it and "/ob", where the
  // endpoint still has to be found at "/ob/oauth/authorize".
  for (const std::string api : {"/oa/", "/ob/"}) {
    auto by_get = Get(host.url() + api + "oauth/authorize?" + query);
    EXPECT_EQ(by_get.status, 307) << api;
    // The query must reach the login page unchanged, still percent-encoded as the browser sent it,
    // since the login page needs it to continue the flow.
    EXPECT_EQ(HeaderValue(by_get, "Location"), std::string(kLoginPage) + "?" + query) << api;
    auto by_post = Send(host.url() + api + "oauth/authorize/", "POST", query, FormOnly());
    EXPECT_EQ(by_post.status, 307) << api;
    // By POST the parameters are in the body, so the Location is the bare login page. A 307 makes
    // the browser repeat the same method and body there, and nothing is lost.
    EXPECT_EQ(HeaderValue(by_post, "Location"), kLoginPage) << api;
  }
  // The token endpoint of "ob" with its optional trailing "/", not the API's own chain.
  auto token = Send(host.url() + "/ob/oauth/token/", "POST", "", FormOnly());
  // The form is empty and there are no client credentials either; the answer names the grant type,
  // not the client.
  EXPECT_EQ(token.status, 403) << token.body;
  EXPECT_EQ(Field(token, "error"), "unsupported_grant_type");
  EXPECT_EQ(HeaderValue(token, "X-Frame-Options"), "DENY");
}

// Every refusal of the endpoints: the OAuth error code for the engine's answers, the message
// for the status replies.
TEST_F(OAuthHost, ErrorsAndBadInput) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // redirect_uri stands last so that each case can append its own value. Decoding the form turns
  // %23 into "#" and %5C into a backslash, but %252540 only into %2540: two more decodings, by way
  // of %40, are needed before it becomes "@".
  const std::string authorise_form = "response_type=code&client_id=c1&key_rules={}&redirect_uri=";
  // An empty error or message means that the case does not check that field; the status is checked
  // for every case. Engine refusals fill in error, and the gateway's own status replies fill in
  // message.
  struct Case {
    std::string name;
    std::string method;
    std::string path;  // below "/oa/"
    std::vector<platform::curl::Header> headers;
    std::string body;
    int status;
    std::string error;    // the OAuth "error", when set
    std::string message;  // the status reply's "message", when set
  } cases[] = {
      {"token by GET", "GET", "oauth/token?grant_type=client_credentials", Basic("c1:s1"), "", 403,
       "invalid_request", ""},
      {"lower-case basic",
       "POST",
       "oauth/token",
       {{"Authorization", "basic " + base64::StdEncode("c1:s1")}},
       "grant_type=client_credentials",
       403,
       "invalid_request",
       ""},
      {"basic without a colon",
       "POST",
       "oauth/token",
       {{"Authorization", "Basic " + base64::StdEncode("c1s1")}},
       "grant_type=client_credentials",
       403,
       "invalid_request",
       ""},
      {"basic not base64",
       "POST",
       "oauth/token",
       {{"Authorization", "Basic ???"}},
       "grant_type=client_credentials",
       403,
       "invalid_request",
       ""},
      {"basic alone",
       "POST",
       "oauth/token",
       {{"Authorization", "Basic"}},
       "grant_type=client_credentials",
       403,
       "invalid_request",
       ""},
      {"no grant", "POST", "oauth/token", Basic("c1:s1"), "", 403, "unsupported_grant_type", ""},
      {"repeated grant", "POST", "oauth/token", Basic("c1:s1"),
       "grant_type=client_credentials&grant_type=password", 403, "invalid_request", ""},
      {"wrong client secret", "POST", "oauth/token", Basic("c1:s2"),
       "grant_type=client_credentials", 403, "unauthorized_client", ""},
      {"assertion without a verifier", "POST", "oauth/token", Basic("c1:s1"),
       "grant_type=assertion&assertion_type=t&assertion=a", 403, "unsupported_grant_type", ""},
      {"unknown code", "POST", "oauth/token", Basic("c1:s1"),
       "grant_type=authorization_code&code=nope", 403, "invalid_grant", ""},
      {"token by PUT", "PUT", "oauth/token", Basic("c1:s1"), "", 405, "", "Method not supported"},
      {"redirect with a fragment", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + std::string(kOAuthRedirect) + "%23frag", 403, "invalid_request", ""},
      {"redirect out by dot segments", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + std::string(kOAuthRedirect) + "/../admin", 403, "invalid_request", ""},
      {"redirect to a longer name", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + std::string(kOAuthRedirect) + "evil", 403, "invalid_request", ""},
      // A browser reads a backslash as "/": the host of these is evil.example.
      {"redirect with a backslash authority", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + "http://evil.example%5C@client.example/cb", 403, "invalid_request", ""},
      {"redirect with backslashes for slashes", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + "http:%5C%5Cevil.example%5C@client.example/cb", 403, "invalid_request",
       ""},
      {"redirect with an encoded at", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + "http://evil.example%252540client.example/cb", 403, "invalid_request",
       ""},
      {"redirect with a control character", "POST", "orv/oauth/authorize-client", Owner(),
       authorise_form + "http://client.example/cb%0d%0aX:%20y", 403, "invalid_request", ""},
      {"authorise-client by GET", "GET", "orv/oauth/authorize-client", Owner(), "", 405, "",
       "Method not supported"},
      {"authorise-client with a wrong secret",
       "POST",
       "orv/oauth/authorize-client",
       {{"X-Orv-Authorization", "test-secretx"}},
       authorise_form,
       403,
       "",
       "Attempted administrative access with invalid or missing key!"},
      {"authorise a response type not allowed",
       "GET",
       "oauth/authorize?response_type=id_token&client_id=c1",
       {},
       "",
       403,
       "",
       "The authorization server does not support obtaining a token using this method."},
      {"authorise by DELETE", "DELETE", "oauth/authorize", {}, "", 405, "", "Method not supported"},
      {"revoke without a token", "POST", "oauth/revoke", Basic("c1:s1"), "", 400, "",
       "token is required"},
      {"revoke a malformed form", "POST", "oauth/revoke", Basic("c1:s1"), "token=%zz", 400, "",
       "error parsing form. Form malformed"},
      {"revoke without client credentials", "POST", "oauth/revoke", FormOnly(), "token=t", 401, "",
       "client_id is required"},
      {"revoke with a wrong secret", "POST", "oauth/revoke", Basic("c1:s2"), "token=t", 401, "",
       "client secret is wrong"},
      {"revoke_all without a client", "POST", "oauth/revoke_all", FormOnly(), "", 401, "",
       "client_id is required"},
      {"revoke_all without a secret", "POST", "oauth/revoke_all", FormOnly(), "client_id=c1", 401,
       "", "client_secret is required"},
      {"revoke_all with a wrong secret", "POST", "oauth/revoke_all", FormOnly(),
       "client_id=c1&client_secret=s2", 401, "", "client secret is wrong"},
      {"revoke_all of an unknown client", "POST", "oauth/revoke_all", FormOnly(),
       "client_id=nobody&client_secret=s1", 404, "", "error getting oauth client"},
      {"revoke_all a malformed form", "POST", "oauth/revoke_all", FormOnly(),
       "client_id=c1;client_secret=s1%", 400, "", "error parsing form. Form malformed"},
  };
  // All cases share one process and one Redis, so their order must not matter: each request is
  // refused and none may leave a grant that helps a later one.
  for (const auto& c : cases) {
    auto response = Send(host.url() + "/oa/" + c.path, c.method, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Field(response, "error"), c.error) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(Field(response, "status"), "error") << c.name;
      EXPECT_EQ(Field(response, "message"), c.message) << c.name;
    }
    // Every answer of the token endpoint carries the security and no-cache headers.
    if (c.path.starts_with("oauth/token")) {
      EXPECT_EQ(HeaderValue(response, "X-Frame-Options"), "DENY") << c.name;
      EXPECT_EQ(HeaderValue(response, "Pragma"), "no-cache") << c.name;
    }
  }
  // Nothing was issued.
  EXPECT_TRUE(redis_.Keys("oauth-data.oa.oauth-access.*").empty());
  // An endpoint could answer with an error and still have stored a code. An empty key space after
  // all the redirect cases rules that out.
  EXPECT_TRUE(redis_.Keys("oauth-data.oa.oauth-authorize.*").empty());
}

TEST_F(OAuthHost, AJsonBodyOfTextsIsReadAsAForm) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Each value in the object is a string, so it can stand for the form
  // grant_type=client_credentials and gets a token.
  auto json = Send(host.url() + "/oa/oauth/token", "POST", R"({"grant_type":"client_credentials"})",
                   {{"Authorization", "Basic " + base64::StdEncode("c1:s1")},
                    {"Content-Type", "application/json"}});
  EXPECT_EQ(json.status, 200) << json.body;
  // The number 3 is not a text, so the body does not count as a form. The credentials are valid,
  // and the error is the same one that an empty form gets in the table of bad input.
  auto not_texts = Send(host.url() + "/oa/oauth/token", "POST", R"({"grant_type":3})",
                        {{"Authorization", "Basic " + base64::StdEncode("c1:s1")},
                         {"Content-Type", "application/json"}});
  EXPECT_EQ(Field(not_texts, "error"), "unsupported_grant_type");
}

TEST_F(OAuthHost, OneCodeExchangedTwiceAtOnceIssuesOneToken) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Two requests may happen to run one after the other and hide a race, so it is tried five times,
  // each with a fresh code. The count must be exactly 1: 2 would mean the code was used twice, 0
  // that both exchanges lost.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(TokensFromTwoExchangesAtOnce(host, IssueCode(host)), 1) << round;
  }
}

TEST_F(OAuthHost, ARefreshNeverWidensTheScopeOfItsGrant) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto issued = Exchange(host, IssueCode(host, "read"));
  ASSERT_EQ(issued.status, 200) << issued.body;
  // "+" is a space in a form, so the scope asked for is "read admin": the granted one plus one
  // more. The whole request must be refused, not quietly cut down to "read".
  auto wider = Send(
      host.url() + "/oa/oauth/token", "POST",
      "grant_type=refresh_token&scope=read+admin&refresh_token=" + Field(issued, "refresh_token"),
      Basic("c1:s1"));
  EXPECT_EQ(wider.status, 403);
  EXPECT_EQ(Field(wider, "error"), "invalid_scope");
}

TEST_F(OAuthHost, RevocationTakesOnlyTheClientsOwnTokensAndTellsTheOtherNodesOnce) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Each token has its own part: first is revoked singly, second is left for revoke_all, and
  // others belongs to c2 and must outlive everything done for c1.
  std::string first = ClientToken(host, "c1:s1");
  std::string second = ClientToken(host, "c1:s1");
  std::string others = ClientToken(host, "c2:s2");
  // The token is pasted into the form as it stands, which lets a caller append further fields such
  // as token_type_hint. The endpoint gives this same success answer for a token of another client,
  // so callers must check the effect themselves.
  auto revoke = [&](const std::string& credentials, const std::string& token) {
    auto answer =
        Send(host.url() + "/oa/oauth/revoke", "POST", "token=" + token, Basic(credentials));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Field(answer, "message"), "token revoked successfully");
  };
  // A refresh token revoked as such leaves its access token working.
  auto coded = Exchange(host, IssueCode(host));
  std::string refresh = Field(coded, "refresh_token");
  revoke("c1:s1", refresh + "&token_type_hint=refresh_token");
  EXPECT_EQ(Redis({"EXISTS", "oauth-data.oa.oauth-refresh." + refresh}), "0");
  EXPECT_EQ(BearerStatus(host, Field(coded, "access_token")), 200);
  // Leaves second as c1's one live token once first is revoked too. The message sent by revoke_all
  // carries all the revoked tokens in one payload, and the check below compares that payload with
  // second alone.
  revoke("c1:s1", Field(coded, "access_token"));

  revoke("c2:s2", first);  // not c2's token: nothing happens
  EXPECT_EQ(BearerStatus(host, first), 200);
  revoke("c1:s1", first);
  EXPECT_NE(BearerStatus(host, first), 200);
  // The key session itself must be gone, not merely refused by this node, because other nodes read
  // it from the same Redis.
  EXPECT_EQ(Redis({"EXISTS", "apikey-" + gw::storage::HashKey(first)}), "0");

  // Started after the single revocations, so their messages are not seen, and before revoke_all,
  // because MONITOR reports only commands that run while it is attached.
  RedisMonitor monitor(redis_.address());
  auto all = Send(host.url() + "/oa/oauth/revoke_all", "POST", "client_id=c1&client_secret=s1",
                  FormOnly());
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(Field(all, "message"), "tokens revoked successfully");
  std::vector<Json> revocations;
  for (const auto& command : monitor.Take()) {
    // The prefix ends in a space, so what follows it in the command is the bare JSON message.
    const std::string publish = "PUBLISH orv.cluster.notifications ";
    if (!command.starts_with(publish)) continue;
    auto sent = record::ParseJsonOrThrow(command.substr(publish.size()));
    if (sent["command"] == "KeySpaceUpdateNotification" && sent["payload"] == second) {
      revocations.push_back(sent);
    }
  }
  // Exactly one message: none would leave the other nodes unaware, and more would make them repeat
  // the work.
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations[0]["algorithm"], 5);
  EXPECT_NE(BearerStatus(host, second), 200);
  EXPECT_EQ(BearerStatus(host, others), 200);
  // ZCARD answers 0 for an emptied set and for a missing key, so either way of clearing the list
  // passes.
  EXPECT_EQ(Redis({"ZCARD", "oauth-data.oa.oauth-client-tokens.c1"}), "0");
}

}  // namespace
}  // namespace orv::test_support
