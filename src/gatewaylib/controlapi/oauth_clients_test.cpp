/*
 * Drives the OAuth client endpoints through the control API and checks both the JSON replies and
 * the Redis records behind them. The fixture loads two OAuth APIs and one without OAuth, with
 * policies that cover both, one or none of the OAuth ones. Tests create clients over HTTP, plant
 * tokens straight into Redis, call an endpoint and then read the keys back. The Redis key names
 * are spelled out by hand here, so a change of the storage layout must be made in this code as
 * well.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "gatewaylib/controlapi/oauth_clients.hpp"
#include "gatewaylib/session/policies.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;

// Shared setting of the tests: APIs a1, a2 and plain in organisation o1, and policies both, p1 and
// plain. Client and Exists look into Redis directly, so a check does not depend on the endpoint
// under test reporting its own work correctly.
class ControlOAuth : public test_support::ControlApiFixture {
 protected:
  // The policy "plain" names an existing API with OAuth off. It is what separates the "API is not
  // OAuth2" refusal from "Policy doesn't exist" when a client is created through a policy.
  void SetUp() override {
    ControlApiFixture::SetUp();
    auto a1 = Api("a1", "o1");
    a1.UseOauth2 = true;
    auto a2 = Api("a2", "o1");
    a2.UseOauth2 = true;
    LoadApis({a1, a2, Api("plain", "o1")});
    user::Policy both;
    both.AccessRights["a1"].APIID = "a1";
    both.AccessRights["a2"].APIID = "a2";
    user::Policy only_a1;
    only_a1.AccessRights["a1"].APIID = "a1";
    user::Policy plain;
    plain.AccessRights["plain"].APIID = "plain";
    session::SetPolicies({{"both", both}, {"p1", only_a1}, {"plain", plain}});
  }
  // Reads the stored client record, for example oauth-data.a1.oauth-clientid.c1. A missing key
  // comes back as empty text and becomes JSON null, so tests check absence with is_null().
  Json Client(const std::string& api, const std::string& id) {
    std::string text = Redis({"GET", "oauth-data." + api + ".oauth-clientid." + id});
    return text.empty() ? Json() : record::ParseJsonOrThrow(text);
  }
  // An issued token as the OAuth server leaves it: its grant, refresh grant, list entry and
  // key session.
  void Issue(const std::string& api, const std::string& client, const std::string& token,
             std::int64_t expires_in = 3600) {
    // The prefix carries the API id, so the same client id under a1 and a2 has separate grants and
    // token lists.
    std::string prefix = "oauth-data." + api + ".";
    auto now = std::time(nullptr);
    Json grant = {{"Client", {{"id", client}}},
                  {"AccessToken", token},
                  {"RefreshToken", "r-" + token},
                  {"ExpiresIn", expires_in},
                  {"CreatedAt", record::ToJsonValue(record::Time::FromUnix(now))}};
    // Both keys hold the same grant JSON. The refresh key ends in "r-" plus the token, which has
    // to agree with the RefreshToken field inside the grant: token t1 gives oauth-refresh.r-t1.
    Redis({"SET", prefix + "oauth-access." + token, record::DumpJson(grant)});
    Redis({"SET", prefix + "oauth-refresh.r-" + token, record::DumpJson(grant)});
    // The score is the expiry in Unix seconds, now + 3600 by default. Token pages order and filter
    // by it, so a wrong score would make a live token look expired.
    Redis({"ZADD", prefix + "oauth-client-tokens." + client, std::to_string(now + expires_in),
           token});
    // The key session is stored apart from the grant, which lets tests check that removing an
    // access token also removes its key.
    Redis({"SET", "apikey-" + token, R"({"org_id":"o1"})"});
  }
  bool Exists(const std::string& key) { return Redis({"EXISTS", key}) == "1"; }
};

// Runs the refusals first, while Redis holds no OAuth data, then creates a client through a policy
// with two APIs and another for a single API with a given id and secret.
TEST_F(ControlOAuth, CreateForAnApiOrThroughAPolicy) {
  struct Case {
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {"{}", 400, "Policy doesn't exist"},
      {R"({"policy_id":"nope"})", 400, "Policy doesn't exist"},
      {R"({"policy_id":"plain"})", 400, "API is not OAuth2"},
      {R"({"api_id":"zz"})", 400, "API doesn't exist"},
      {R"({"api_id":"plain"})", 400, "API is not OAuth2"},
      {R"({"api_id":5})", 500, "Unmarshalling failed"},
      {"not json", 500, "Unmarshalling failed"},
  };
  // A body that does not decode, including an api_id of the wrong type, answers 500; a well-formed
  // body naming something unusable answers 400. The body is printed on failure to identify the
  // row.
  for (const auto& c : refusals) {
    auto r = Call("POST", "/orv/oauth/clients/create", c.body);
    EXPECT_EQ(r.Status(), c.status) << c.body;
    EXPECT_EQ(Body(r)["message"], c.message) << c.body;
  }
  // A refused request must not leave a partial record. This scan covers every API, so it has to
  // stay ahead of the first successful create.
  EXPECT_EQ(Redis({"KEYS", "oauth-data.*"}), "");

  // Neither client_id nor secret is sent, so both must be generated.
  auto r = Call("POST", "/orv/oauth/clients/create",
                R"({"policy_id":"both","redirect_uri":"http://r","meta_data":{"m":1}})");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  Json reply = Body(r);
  // The client was made through a policy and belongs to two APIs, so the reply names no single
  // one.
  EXPECT_FALSE(reply.contains("api_id"));
  std::string id = reply["client_id"];
  std::string secret = reply["secret"];
  // The generated id is 32 lowercase hex digits without dashes.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  // A UUID's text has 36 characters, and Base64 turns each 3 into 4: 36 / 3 * 4 = 48, with no
  // padding.
  EXPECT_EQ(secret.size(), 48u);
  // One id and one secret are shared by the APIs of the policy; generating them separately for
  // each API would fail here.
  for (const std::string api : {"a1", "a2"}) {
    Json stored = Client(api, id);
    EXPECT_EQ(stored["secret"], secret) << api;
    EXPECT_EQ(stored["redirecturi"], "http://r");
    EXPECT_EQ(stored["policyid"], "both");
  }
  // An empty orgID still finds both APIs. With o2 the answer is an empty array, not null or an
  // error, because a1 and a2 belong to o1.
  EXPECT_EQ(Body(Call("GET", "/orv/oauth/clients/apis/" + id + "?orgID="))
                .get<std::vector<std::string>>()
                .size(),
            2u);
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/apis/" + id + "?orgID=o2").Body(), "[]\n");

  // With an api_id the record goes to that API alone, and the id and secret sent are kept as they
  // are.
  auto given = Call("POST", "/orv/oauth/clients/create",
                    R"({"api_id":"a1","client_id":"c9","secret":"s9","redirect_uri":"http://x"})");
  ASSERT_EQ(given.Status(), 200);
  EXPECT_EQ(Client("a1", "c9")["secret"], "s9");
  EXPECT_TRUE(Client("a2", "c9").is_null());
}

// Follows one client from creation to deletion. It exists only on a1, which the refusal rows for
// a2 depend on.
TEST_F(ControlOAuth, ReadListUpdateAndDelete) {
  ASSERT_EQ(Call("POST", "/orv/oauth/clients/create",
                 R"({"api_id":"a1","client_id":"c1","secret":"s1","redirect_uri":"http://r",)"
                 R"("policy_id":"p1","description":"d","meta_data":{"m":1}})")
                .Status(),
            200);
  auto read = Call("GET", "/orv/oauth/clients/a1/c1");
  ASSERT_EQ(read.Status(), 200);
  EXPECT_EQ(Body(read)["secret"], "s1");
  auto list = Call("GET", "/orv/oauth/clients/a1");
  ASSERT_EQ(Body(list).size(), 1u);
  EXPECT_EQ(Body(list)[0]["client_id"], "c1");
  // Listing treats an unknown API and one without OAuth differently: the first gets an error, the
  // second an empty array. Reading a single client on the API without OAuth is a 404.
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/zz").Body(),
            "{\"status\":\"error\",\"message\":\"OAuth client not found\"}\n");
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/plain").Body(), "[]\n");
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/plain/c1").Status(), 404);

  // An update that sends only a redirect empties the other fields; the secret stays.
  auto updated = Call("PUT", "/orv/oauth/clients/a1/c1", R"({"redirect_uri":"http://new"})");
  ASSERT_EQ(updated.Status(), 200) << updated.Body();
  Json stored = Client("a1", "c1");
  EXPECT_EQ(stored["redirecturi"], "http://new");
  EXPECT_EQ(stored["policyid"], "");
  EXPECT_EQ(stored["description"], "");
  // Empty metadata is left out of the record, whereas policyid and description stay as empty
  // strings.
  EXPECT_FALSE(stored.contains("meta_data"));
  EXPECT_EQ(stored["secret"], "s1");

  // The rows also fix the order of the checks. c1 does not exist on a2, yet sending p1, which
  // covers only a1, is refused for the policy with 400; only the "{}" row gets as far as the
  // missing client and its 404.
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {"/orv/oauth/clients/zz/c1", "{}", 404, "API doesn't exist"},
      {"/orv/oauth/clients/a1/c1", R"({"policy_id":"nope"})", 404, "Policy doesn't exist"},
      {"/orv/oauth/clients/a2/c1", R"({"policy_id":"p1"})", 400,
       "Policy access rights doesn't contain API this OAuth client belongs to"},
      {"/orv/oauth/clients/a2/c1", "{}", 404, "OAuth Client ID not found"},
      {"/orv/oauth/clients/a1/c1", "[1]", 500, "Unmarshalling failed"},
  };
  for (const auto& c : refusals) {
    auto r = Call("PUT", c.target, c.body);
    EXPECT_EQ(r.Status(), c.status) << c.target << c.body;
    EXPECT_EQ(Body(r)["message"], c.message) << c.target << c.body;
  }

  // Without a client id nothing is removed.
  EXPECT_EQ(Call("DELETE", "/orv/oauth/clients/a1").Body(),
            "{\"key\":\"\",\"status\":\"ok\",\"action\":\"deleted\"}\n");
  EXPECT_FALSE(Client("a1", "c1").is_null());
  EXPECT_EQ(Body(Call("DELETE", "/orv/oauth/clients/a1/c1"))["action"], "deleted");
  EXPECT_TRUE(Client("a1", "c1").is_null());
  // Deleting the last client leaves an empty array, the same reply as for an API that has none.
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/a1").Body(), "[]\n");
}

// Compares what two kinds of change do to issued tokens: a new secret leaves them alone, while
// moving away from a policy removes the access side.
TEST_F(ControlOAuth, RotationKeepsTokensAPolicyChangeRemovesAccessOnly) {
  ASSERT_EQ(Call("POST", "/orv/oauth/clients/create",
                 R"({"api_id":"a1","client_id":"c1","secret":"s1","redirect_uri":"http://r",)"
                 R"("policy_id":"p1"})")
                .Status(),
            200);
  Issue("a1", "c1", "t1");
  auto rotated = Call("PUT", "/orv/oauth/clients/a1/c1/rotate");
  ASSERT_EQ(rotated.Status(), 200) << rotated.Body();
  EXPECT_NE(Body(rotated)["secret"], "s1");
  EXPECT_EQ(Client("a1", "c1")["secret"], Body(rotated)["secret"]);
  // Rotation replaces only the secret, so holders of issued tokens are not cut off.
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-access.t1"));
  EXPECT_EQ(Call("PUT", "/orv/oauth/clients/a1/nope/rotate").Status(), 404);

  // p1 -> "": the access token goes, its key with it; the refresh grant stays.
  auto changed = Call("PUT", "/orv/oauth/clients/a1/c1", R"({"redirect_uri":"http://r"})");
  ASSERT_EQ(changed.Status(), 200) << changed.Body();
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-access.t1"));
  EXPECT_FALSE(Exists("apikey-t1"));
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-refresh.r-t1"));
  // The entry in the client's token list goes too, otherwise the page would still show a token
  // whose grant is gone.
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/a1/c1/tokens").Body(), "[]\n");

  // "" -> p1 removes nothing.
  Issue("a1", "c1", "t2");
  // The client had no policy before this call, so there is no earlier policy whose tokens would
  // need removal.
  ASSERT_EQ(Call("PUT", "/orv/oauth/clients/a1/c1", R"({"policy_id":"p1"})").Status(), 200);
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-access.t2"));
}

// Checks paging over a client's token list. Only the sorted set is filled, without grants, because
// the pages are built from list entries.
TEST_F(ControlOAuth, TokenPages) {
  ASSERT_EQ(
      Call("POST", "/orv/oauth/clients/create", R"({"api_id":"a1","client_id":"c1"})").Status(),
      200);
  // With no tokens the page number is kept, page_total is 0 and Tokens is an empty array.
  auto empty = Call("GET", "/orv/oauth/clients/a1/c1/tokens?page=1");
  EXPECT_EQ(empty.Body(),
            "{\"Pagination\":{\"page_num\":1,\"page_total\":0,\"page_size\":100},\"Tokens\":[]}\n");
  auto now = std::time(nullptr);
  // Each token expires one second after the one before, from t0 at now + 100 to t249 at now + 349.
  // Distinct scores fix the order, so the first token of a page can be predicted.
  for (int i = 0; i < 250; ++i) {
    Redis({"ZADD", "oauth-data.a1.oauth-client-tokens.c1", std::to_string(now + 100 + i),
           fmt::format("t{}", i)});
  }
  // Already expired. It would sort ahead of t0, so counting it would change the first code on page
  // 1 and the total of 250 below.
  Redis({"ZADD", "oauth-data.a1.oauth-client-tokens.c1", std::to_string(now - 100), "old"});
  // 250 tokens at 100 a page make 3 pages, the last with 50 starting at t200. Page 4 keeps its
  // number but is empty, while text, zero and negative numbers fall back to page 1.
  struct Case {
    std::string page;
    int num;
    std::size_t size;
    std::string first;
  } cases[] = {{"1", 1, 100, "t0"},   {"3", 3, 50, "t200"}, {"4", 4, 0, ""},
               {"abc", 1, 100, "t0"}, {"0", 1, 100, "t0"},  {"-3", 1, 100, "t0"}};
  for (const auto& c : cases) {
    auto r = Call("GET", "/orv/oauth/clients/a1/c1/tokens?page=" + c.page);
    ASSERT_EQ(r.Status(), 200) << c.page;
    Json page = Body(r);
    EXPECT_EQ(page["Pagination"]["page_num"], c.num) << c.page;
    EXPECT_EQ(page["Pagination"]["page_total"], 3) << c.page;
    // Stops the test on a wrong size, because Tokens[0] is read next.
    ASSERT_EQ(page["Tokens"].size(), c.size) << c.page;
    if (c.size > 0) {
      EXPECT_EQ(page["Tokens"][0]["code"], c.first) << c.page;
    }
  }
  // Without a page parameter the reply is a plain array of the live tokens, with no Pagination
  // object and no limit of 100.
  auto all = Body(Call("GET", "/orv/oauth/clients/a1/c1/tokens"));
  EXPECT_EQ(all.size(), 250u);
  EXPECT_EQ(all[0]["expires"], now + 100);
  // An unknown client gives an empty list, but an unknown API is a 404.
  EXPECT_EQ(Body(Call("GET", "/orv/oauth/clients/a1/never/tokens")).size(), 0u);
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/zz/c1/tokens").Status(), 404);
}

// Covers revoking one token, revoking all of a client's tokens and deleting a refresh token. The
// steps build on each other: t1 is used up by the single revocation, which leaves t2 and t3 for
// revoke_all.
TEST_F(ControlOAuth, RevocationAndRefreshTokens) {
  ASSERT_EQ(Call("POST", "/orv/oauth/clients/create",
                 R"({"policy_id":"both","client_id":"c1","secret":"s1","redirect_uri":"http://r"})")
                .Status(),
            200);
  Issue("a1", "c1", "t1");
  Issue("a2", "c1", "t2");
  Issue("a1", "c1", "t3", 7200);  // apart from t1: list entries are removed by expiry
  // The revocation endpoints take form fields rather than JSON, so the requests carry this content
  // type.
  Headers form{{{"Content-Type", "application/x-www-form-urlencoded"}}, true};

  // A bad escape such as %zz or a ";" in the query fails the whole form, even with a good body.
  // Fields count only from the body: token=t1 in the query still gives "token is required".
  // Missing fields answer 400 on revoke but 401 on revoke_all.
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {"/orv/oauth/revoke", "token=t1&client_id=%zz", 400, "cannot parse form. Form malformed"},
      {"/orv/oauth/revoke?a=1;b=2", "token=t1&client_id=c1", 400,
       "cannot parse form. Form malformed"},
      {"/orv/oauth/revoke", "client_id=c1", 400, "token is required"},
      {"/orv/oauth/revoke?token=t1&client_id=c1", "", 400, "token is required"},
      {"/orv/oauth/revoke", "token=t1", 400, "client_id is required"},
      {"/orv/oauth/revoke", "token=t1&client_id=c9", 400, "oauth client doesn't exist"},
      {"/orv/oauth/revoke_all", "client_secret=s1", 401, "client_id is required"},
      {"/orv/oauth/revoke_all", "client_id=c1", 401, "client_secret is required"},
      {"/orv/oauth/revoke_all", "client_id=c9&client_secret=s", 404, "oauth client doesn't exist"},
      {"/orv/oauth/revoke_all", "client_id=c1&client_secret=%", 400,
       "cannot parse form. Form malformed"},
  };
  for (const auto& c : refusals) {
    auto r = Call("POST", c.target, c.body, form);
    EXPECT_EQ(r.Status(), c.status) << c.target << " " << c.body;
    EXPECT_EQ(Body(r)["message"], c.message) << c.target << " " << c.body;
  }
  // None of the refused requests may have touched t1.
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-access.t1"));

  // One token, access grant only.
  auto one = Call("POST", "/orv/oauth/revoke",
                  "token=t1&client_id=c1&org_id=o1&token_type_hint=access_token", form);
  EXPECT_EQ(one.Body(), "{\"status\":\"ok\",\"message\":\"token revoked successfully\"}\n");
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-access.t1"));
  // The access_token hint limits the revocation to the access grant, so the refresh grant can
  // still be used.
  EXPECT_TRUE(Exists("oauth-data.a1.oauth-refresh.r-t1"));

  // A wrong secret revokes nothing and still publishes (an empty list).
  test_support::RedisMonitor monitor(redis_.address());
  auto wrong = Call("POST", "/orv/oauth/revoke_all", "client_id=c1&client_secret=bad", form);
  EXPECT_EQ(wrong.Body(), "{\"status\":\"ok\",\"message\":\"tokens revoked successfully\"}\n");
  EXPECT_TRUE(Exists("oauth-data.a2.oauth-access.t2"));
  auto all = Call("POST", "/orv/oauth/revoke_all", "client_id=c1&client_secret=s1", form);
  EXPECT_EQ(all.Status(), 200);
  // The keys span both APIs and the refresh side: revoke_all needs no API id and reaches each API
  // that holds the client.
  for (const std::string key : {"oauth-data.a2.oauth-access.t2", "oauth-data.a1.oauth-access.t3",
                                "oauth-data.a1.oauth-refresh.r-t3", "apikey-t2"}) {
    EXPECT_FALSE(Exists(key)) << key;
  }
  // Key removals publish each token alone; the revocations publish their lists: empty for the
  // wrong secret, both tokens for the right one.
  std::vector<std::string> lists;
  // Looks only at cluster notifications; the other commands the monitor recorded are skipped.
  for (const auto& command : monitor.Take()) {
    std::string head = "PUBLISH orv.cluster.notifications ";
    if (!command.starts_with(head)) continue;
    Json n = record::ParseJsonOrThrow(command.substr(head.size()));
    ASSERT_EQ(n["command"], "KeySpaceUpdateNotification");
    std::string payload = n["payload"];
    // Tells list payloads from single key removals by shape: empty or with a comma. This works
    // because two tokens were left; a list of one would look like a key removal and be missed.
    if (payload.empty() || payload.find(',') != std::string::npos) lists.push_back(payload);
  }
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], "");
  // The order of tokens from different APIs is not fixed, so either is accepted.
  EXPECT_TRUE(lists[1] == "t2,t3" || lists[1] == "t3,t2") << lists[1];

  // Refresh tokens.
  EXPECT_EQ(Body(Call("DELETE", "/orv/oauth/refresh/r-t1"))["message"], "Missing parameter api_id");
  EXPECT_EQ(Call("DELETE", "/orv/oauth/refresh/r-t1?api_id=zz").Status(), 404);
  EXPECT_EQ(Body(Call("DELETE", "/orv/oauth/refresh/r-t1?api_id=plain"))["message"],
            "OAuth is not enabled on this API");
  // The api_id is required because the refresh grant is stored under its API's prefix. The reply
  // echoes the refresh token as the key.
  EXPECT_EQ(Call("DELETE", "/orv/oauth/refresh/r-t1?api_id=a1").Body(),
            "{\"key\":\"r-t1\",\"status\":\"ok\",\"action\":\"deleted\"}\n");
  EXPECT_FALSE(Exists("oauth-data.a1.oauth-refresh.r-t1"));
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
