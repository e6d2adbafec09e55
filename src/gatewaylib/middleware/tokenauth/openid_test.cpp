/*
 * Runs the OpenID step against a fake identity provider with key stores over Redis. Token signs
 * claims, Run builds a fresh definition, step and context and returns the outcome, and the tests
 * then read the bound session from context_. The stores and the session cache outlive a single
 * Run, so runs within one test can share state. The tests cover refusals, the policies and ids of
 * bound sessions, and a session written back to the store.
 */
#include "gatewaylib/middleware/tokenauth/openid.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "platform/oauthclient/issuer_keys.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/key_store_over_redis.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/identitybroker/oidc_fake.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

using test_support::CaseCode;

class OpenIDStep : public ::testing::Test {
 protected:
  // Issuer keys, cached sessions and policies are reached through free functions and are not owned
  // by the fixture, so they are reset here to keep one test from affecting the next.
  void SetUp() override {
    platform::oauthclient::ClearIssuerKeys();
    session::SessionCache().Flush();
    stores_ = test_support::KeyStoresOver(redis_);
    // "foreign" belongs to org2 while the API is in org1, which is what makes a token for client
    // "cli" fail. The different rates of "gold" and "silver" show which policy was applied.
    session::SetPolicies({{"gold", user::Policy{.OrgID = "org1", .Rate = 50, .Per = 1}},
                          {"silver", user::Policy{.OrgID = "org1", .Rate = 5, .Per = 1}},
                          {"foreign", user::Policy{.OrgID = "org2"}}});
  }
  // The step's answer to a request carrying `authorization` over an API trusting the fake
  // provider's clients "web" (policy gold) and "cli" (policy foreign), patched with `extra`.
  Outcome Run(const std::string& authorization, const Json& extra = Json::object()) {
    Json d = {{"api_id", "api-1"},
              {"org_id", "org1"},
              {"use_openid", true},
              {"proxy", {{"listen_path", "/a/"}}},
              {"openid_options",
               {{"providers",
                 {{{"issuer", idp_.issuer()},
                   {"client_ids",
                    {{base64::StdEncode("web"), "gold"}, {base64::StdEncode("cli"), "foreign"}}}}}}}}};
    // A merge patch descends into objects, so an extra that sets only segregate_by_client inside
    // openid_options keeps the providers above.
    d.merge_patch(extra);
    api_.spec = test_support::SpecFromJson(d);
    api_.stores = stores_;
    auto request = test_support::MakeRequest("GET", "/a/");
    if (!authorization.empty()) request.headers.Set("Authorization", authorization);
    // A new context for each run, so a session found afterwards was bound by that run.
    context_ = ctx::RequestContext();
    OpenIDMW step;
    step.Init(api_);
    return test_support::RunStepIn(step, api_, request, context_);
  }
  // A signed token for client "web", with top-level claims replaced by `changes`. The expected ids
  // below count on the fake's subject being "user-1".
  std::string Token(const Json& changes = Json::object()) {
    auto claims = idp_.Claims("web", "n");
    claims.update(changes);
    return "Bearer " + idp_.Sign(claims);
  }
  // Repeats the last step of SessionIdOf for org1; the caller passes the MD5 hex of the subject,
  // preceded by that of the client when sessions are segregated.
  static std::string SessionId(const std::string& hex) {
    return storage::GenerateToken("org1", hex, "").token;
  }

  // Declared before stores_, so it is destroyed after the stores that were built over it.
  test_support::RedisServer redis_;
  test_support::OidcFake idp_;
  std::shared_ptr<const NodeStores> stores_;
  ApiContext api_;
  ctx::RequestContext context_;
};

// A token or client that is not accepted gives 401, while an accepted token that leads to no
// usable policy gives 403. The scheme is matched by case, so "bearer" fails with an otherwise good
// token. The mapping knows only "read", so the scope "write" maps to nothing.
TEST_F(OpenIDStep, RefusesWhatTheProvidersAndPoliciesDoNotAllow) {
  const Json scoped = {{"jwt_scope_to_policy_mapping", {{"read", "silver"}}}};
  struct Case {
    const char* name;
    std::string auth;
    Json api;
    int code;
    std::string error;
  } cases[] = {
      {"no header", "", Json::object(), 401, "Key not authorised"},
      {"lower-case scheme", "bearer " + idp_.Sign(idp_.Claims("web", "n")), Json::object(), 401,
       "Key not authorised"},
      {"forged", "Bearer " + idp_.Sign(idp_.Claims("web", "n"), true), Json::object(), 401,
       "Key not authorised"},
      {"expired", Token({{"exp", 1000}}), Json::object(), 401, "Key not authorised"},
      {"unknown client", Token({{"aud", "stranger"}}), Json::object(), 401, "Key not authorised"},
      {"truncated", "Bearer abc.def", Json::object(), 401, "Key not authorised"},
      {"alg none", "Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.", Json::object(), 401,
       "Key not authorised"},
      {"client policy of another organisation", "Bearer " + idp_.Sign(idp_.Claims("cli", "n")),
       Json::object(), 403, "Key not authorized: no matching policy"},
      {"scope mapping, no scope claim", Token(), scoped, 403,
       "Key not authorized: no matching policy"},
      {"scope mapping, unmapped scope", Token({{"scope", "write"}}), scoped, 403,
       "Key not authorized: no matching policy"},
  };
  for (const auto& c : cases) {
    auto got = Run(c.auth, c.api);
    EXPECT_EQ(CaseCode(got), c.code) << c.name << ": " << got.error.value_or("");
    // The text is compared as well because the step has more than one 403 answer, and only the
    // text tells them apart.
    EXPECT_EQ(got.error.value_or(""), c.error) << c.name;
    EXPECT_EQ(context_.Session(), nullptr) << c.name;
  }
}

TEST_F(OpenIDStep, BindsATokenDerivedSessionFromTheClientOrScopePolicies) {
  // The unknown audience comes first, so this passes only if the step looks beyond the first
  // entry.
  auto got = Run(Token({{"aud", {"stranger", "web"}}}));
  ASSERT_EQ(CaseCode(got), 200) << got.error.value_or("");
  const std::string id = SessionId(secure::Md5Hex("user-1"));
  EXPECT_EQ(context_.AuthToken(), id);
  ASSERT_NE(context_.Session(), nullptr);
  // Refers into the session held by context_, which the next Run replaces, so it is used only
  // before that.
  const auto& s = *context_.Session();
  EXPECT_EQ(s.PolicyIDs(), std::vector<std::string>{"gold"});
  EXPECT_EQ(s.Rate, 50);
  EXPECT_TRUE(s.TokenDerived);
  EXPECT_EQ(s.Alias, "web:user-1");
  EXPECT_EQ(s.MetaData["ClientID"], "web");
  EXPECT_EQ(s.MetaData["OrvJWTSessionID"], id);

  // Scope-mapped policies replace the client's.
  got = Run(Token({{"scope", "openid read"}}),
            {{"jwt_scope_to_policy_mapping", {{"read", "silver"}}}});
  ASSERT_EQ(CaseCode(got), 200) << got.error.value_or("");
  // Of the two scopes only "read" is mapped; "openid" adds no policy. The client's "gold" must not
  // remain beside "silver".
  EXPECT_EQ(context_.Session()->PolicyIDs(), std::vector<std::string>{"silver"});
  EXPECT_EQ(context_.Session()->Rate, 5);

  // Per client: one session per client and subject.
  got = Run(Token(), {{"openid_options", {{"segregate_by_client", true}}}});
  ASSERT_EQ(CaseCode(got), 200) << got.error.value_or("");
  // The client's hash comes first, giving an id different from the one this subject had above.
  EXPECT_EQ(context_.AuthToken(),
            SessionId(secure::Md5Hex("web") + secure::Md5Hex("user-1")));
}

// The id of a token-derived session must not work as an API key, even once the session is in the
// store.
TEST_F(OpenIDStep, SessionWrittenBackIsNoRawKey) {
  ASSERT_EQ(CaseCode(Run(Token())), 200);
  const std::string id = context_.AuthToken();
  ASSERT_TRUE(stores_->keys->UpdateSession(id, *context_.Session(), 0, false));
  // Empties the cache so that the lookups below have to read what was written to the store.
  session::SessionCache().Flush();
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  Exchange x{request, response, context, api_};
  // Lets the lookup go to the store instead of answering that it would block.
  x.may_block = true;
  std::string key = id;
  EXPECT_EQ(FindStoredSession(x, key).outcome, session::KeyLookup::kFound);
  key = id;
  // The same id was found just above, so the session exists and it is the raw-key lookup that
  // declines it.
  EXPECT_EQ(FindRawKeySession(x, key).outcome, session::KeyLookup::kNotFound);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::tokenauth
