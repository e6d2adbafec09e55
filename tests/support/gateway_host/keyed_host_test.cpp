// Keyed APIs as a client of a gateway node sees them: the standard auth token, the key checks
// after it and the IP lists, with sessions written to the node's Redis through the session
// manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/bcrypt.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/program.hpp"
#include "tests/support/gateway_host/keyed_host_fixture.hpp"

namespace orv::test_support {
namespace {

class KeyedHost : public KeyedGatewayHost {
 protected:
  // A keyed API of organisation "org1" without rate limits or quotas; `extra` merged over it.
  void WriteKeyedApi(const std::string& id, const Json& extra = Json::object()) {
    Json keyed = {{"use_keyless", false},
                  {"use_standard_auth", true},
                  {"org_id", "org1"},
                  {"disable_rate_limit", true},
                  {"disable_quota", true}};
    keyed.merge_patch(extra);
    WriteApi(id + ".json", id, "/" + id + "/", keyed);
  }
  // A session of "org1" granted the APIs named (none: no access rights at all).
  void WriteKey(const std::string& key, std::vector<std::string> apis,
                const std::function<void(gatewaylib::user::SessionState&)>& more = nullptr) {
    gatewaylib::user::SessionState s;
    s.OrgID = "org1";
    s.QuotaMax = 100;
    s.QuotaRemaining = 42;
    s.QuotaRenews = 1700000000;
    for (const auto& api : apis) {
      s.AccessRights[api].APIID = api;
      s.AccessRights[api].Versions = {"Default"};
    }
    if (more) more(s);
    ASSERT_TRUE(keys_->UpdateSession(key, s, 0, false));
  }
};

std::vector<platform::curl::Header> Basic(const std::string& credentials) {
  return {{"Authorization", "Basic " + base64::StdEncode(credentials)}};
}

TEST_F(KeyedHost, StandardAuthTokenFindsTheKeysSession) {
  WriteKeyedApi("k", {{"version_data",
                       {{"versions",
                         {{"Default",
                          {{"use_extended_paths", true},
                           {"extended_paths", {{"ignored", {{{"path", "/open"}}}}}}}}}}}}});
  WriteKey("org1key-good", {"k"});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto missing = Get(host.url() + "/k/x");
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(ErrorText(missing), "Authorization field missing");
  EXPECT_EQ(HeaderValue(missing, "Content-Type"), "application/json");

  auto unknown = Get(host.url() + "/k/x", {{"Authorization", "org1key-unknown"}});
  EXPECT_EQ(unknown.status, 403);
  EXPECT_EQ(ErrorText(unknown), "Access to this API has been disallowed");

  int hits = upstream_.hits();
  // Twice: the second time the session comes from the node's local cache.
  for (int i = 0; i < 2; ++i) {
    auto good = Get(host.url() + "/k/x", {{"Authorization", "bEaReR org1key-good"}});
    EXPECT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(HeaderValue(good, "X-RateLimit-Limit"), "100");
    EXPECT_EQ(HeaderValue(good, "X-RateLimit-Remaining"), "42");
    EXPECT_EQ(HeaderValue(good, "X-RateLimit-Reset"), "1700000000");
  }
  EXPECT_EQ(upstream_.hits(), hits + 2);

  auto ignored = Get(host.url() + "/k/open");
  EXPECT_EQ(ignored.status, 200) << ignored.body;
}

// A key's GraphQL rights: a field of a restricted type is refused with the GraphQL error
// document; the fields it may see pass, and a query that does not parse is refused before the
// key is even looked at.
TEST_F(KeyedHost, GraphQLFieldsOutsideTheKeysRightsAreRefused) {
  WriteKeyedApi(
      "gql",
      {{"graphql",
        {{"enabled", true},
         {"execution_mode", "proxyOnly"},
         {"schema", "type Query { book: Book } type Book { title: String isbn: String }"}}}});
  WriteKey("org1key-reader", {"gql"}, [](gatewaylib::user::SessionState& s) {
    s.AccessRights["gql"].RestrictedTypes.push_back({"Book", {"isbn"}});
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::vector<platform::curl::Header> key = {{"Authorization", "org1key-reader"}};

  auto allowed = Send(host.url() + "/gql/", "POST", R"({"query":"{ book { title } }"})", key);
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  const int hits = upstream_.hits();
  auto refused = Send(host.url() + "/gql/", "POST", R"({"query":"{ book { title isbn } }"})", key);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(HeaderValue(refused, "Content-Type"), "application/json");
  Json document = record::ParseJsonOrThrow(refused.body);
  ASSERT_EQ(document.size(), 1u) << refused.body;
  EXPECT_EQ(document["errors"][0]["message"], "field: isbn is restricted on type: Book");
  auto malformed = Send(host.url() + "/gql/", "POST", R"({"query":"{ book { "})");
  EXPECT_EQ(malformed.status, 400) << malformed.body;
  EXPECT_EQ(upstream_.hits(), hits);
}

// A key's GraphQL depth limit: a query nested deeper than the key's max_query_depth is refused
// before it goes upstream, one at the limit is served; -1 and 0 set no limit.
TEST_F(KeyedHost, GraphQLQueriesDeeperThanTheKeysLimitAreRefused) {
  WriteKeyedApi("gql", {{"disable_rate_limit", false},
                        {"disable_quota", false},
                        {"graphql",
                         {{"enabled", true},
                          {"execution_mode", "proxyOnly"},
                          {"schema",
                           "type Query { book: Book } type Book { title: String author: Author } "
                           "type Author { name: String books: [Book] }"}}}});
  for (int depth : {2, -1, 0}) {
    WriteKey("org1key-depth" + std::to_string(depth), {"gql"}, [depth](auto& s) {
      s.MaxQueryDepth = depth;
      s.Rate = 1000;
      s.Per = 60;
      s.QuotaMax = -1;
    });
  }
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string key, query;
    int status;
  } cases[] = {
      {"org1key-depth2", "{ book { title } }", 200},
      {"org1key-depth2", "{ book { author { name } } }", 403},
      {"org1key-depth2", "query Q { ...F } fragment F on Query { book { author { name } } }", 403},
      {"org1key-depth-1", "{ book { author { books { title } } } }", 200},
      {"org1key-depth0", "{ book { author { books { title } } } }", 200},
  };
  for (const auto& c : cases) {
    const int hits = upstream_.hits();
    auto response = Send(host.url() + "/gql/", "POST", record::DumpJson(Json{{"query", c.query}}),
                         {{"Authorization", c.key}});
    EXPECT_EQ(response.status, c.status) << c.key << " " << c.query << ": " << response.body;
    EXPECT_EQ(upstream_.hits(), hits + (c.status == 200 ? 1 : 0)) << c.query;
    if (c.status == 403) {
      EXPECT_EQ(ErrorText(response), "depth limit exceeded");
    }
  }
}

// The node keeps a session it read for 10 s: a change made in Redis behind its back (no
// notification reaches it here) shows once the cached copy has lapsed.
TEST_F(KeyedHost, AChangeInRedisIsSeenWhenTheCachedSessionLapses) {
  WriteKeyedApi("k");
  WriteKey("org1key-cached", {"k"});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto remaining = [&] {
    auto response = Get(host.url() + "/k/x", {{"Authorization", "org1key-cached"}});
    EXPECT_EQ(response.status, 200);
    return HeaderValue(response, "X-RateLimit-Remaining");
  };
  auto filled = std::chrono::steady_clock::now();
  ASSERT_EQ(remaining(), "42");
  WriteKey("org1key-cached", {"k"}, [](auto& s) { s.QuotaRemaining = 7; });
  EXPECT_EQ(remaining(), "42") << "served from the node's cache";
  std::string seen = "42";
  // The bound is generous: the test shows the lapse, not its timing on a busy machine.
  while (seen == "42" && std::chrono::steady_clock::now() - filled < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    seen = remaining();
  }
  EXPECT_EQ(seen, "7");
  // Not before the 10 s the cached copy lives.
  EXPECT_GE(std::chrono::steady_clock::now() - filled, std::chrono::seconds(10));
}

TEST_F(KeyedHost, KeyChecksRefuseWhatTheKeyIsNotGranted) {
  WriteKeyedApi("k");
  WriteApi("other.json", "other", "/other/",
           {{"use_keyless", false}, {"org_id", "org2"}, {"disable_rate_limit", true},
            {"disable_quota", true}});
  WriteKey("org1key-inactive", {"k"}, [](auto& s) { s.IsInactive = true; s.Expires = 1; });
  WriteKey("org1key-expired", {"k"}, [](auto& s) { s.Expires = 1; });
  WriteKey("org1key-otherapi", {"nope"});
  WriteKey("org1key-norights", {});
  WriteKey("org1key-granular", {"k"}, [](auto& s) {
    s.AccessRights["k"].AllowedURLs = {{"/users", {"GET"}}};
  });
  WriteKey("org1key-fromtoken", {"k"}, [](auto& s) { s.TokenDerived = true; });
  // A basic-auth user's key is named by the user: no key without the user's password.
  WriteKey("org1alice", {"k"}, [](auto& s) { s.BasicAuthData.Password = "secret"; });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string key, path, method;
    int status;
    std::string error;
  } cases[] = {
      {"org1key-inactive", "/k/x", "GET", 403, "Key is inactive, please renew"},
      {"org1key-expired", "/k/x", "GET", 401, "Key has expired, please renew"},
      {"org1key-otherapi", "/k/x", "GET", 403, "Access to this API has been disallowed"},
      {"org1key-norights", "/k/x", "GET", 200, ""},
      // Without access rights a key opens the APIs of its own organisation only.
      {"org1key-norights", "/other/x", "GET", 403, "Access to this API has been disallowed"},
      {"org1key-granular", "/k/api/users/7", "GET", 200, ""},
      {"org1key-granular", "/k/api/users/7", "POST", 403,
       "Access to this resource has been disallowed"},
      // A session made from a token is no key.
      {"org1key-fromtoken", "/k/x", "GET", 403, "Access to this API has been disallowed"},
      {"org1alice", "/k/x", "GET", 403, "Access to this API has been disallowed"},
      {"alice", "/k/x", "GET", 403, "Access to this API has been disallowed"},
  };
  for (const auto& c : cases) {
    int hits = upstream_.hits();
    auto response = Get(host.url() + c.path, {{"Authorization", c.key}}, c.method);
    EXPECT_EQ(response.status, c.status) << c.key << " " << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << c.key;
    }
    EXPECT_EQ(upstream_.hits(), hits + (c.status == 200 ? 1 : 0)) << c.key;
  }
}

// A custom key check this node cannot run (co-process plug-ins are off here; native plug-ins
// never load) leaves the API to the standard key step.
TEST_F(KeyedHost, ACustomKeyCheckThatCannotRunFallsBackToTheStandardKey) {
  WriteKeyedApi("py", {{"use_standard_auth", false},
                       {"enable_coprocess_auth", true},
                       {"custom_middleware",
                        {{"driver", "python"}, {"auth_check", {{"name", "check"}}}}}});
  WriteKeyedApi("native", {{"use_standard_auth", false},
                           {"use_go_plugin_auth", true},
                           {"custom_middleware",
                            {{"driver", "goplugin"},
                             {"auth_check", {{"name", "Check"}, {"path", "check.so"}}}}}});
  WriteKey("org1key-plugin", {"py", "native"});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (std::string api : {"py", "native"}) {
    auto good = Get(host.url() + "/" + api + "/x", {{"Authorization", "org1key-plugin"}});
    EXPECT_EQ(good.status, 200) << api << " " << good.body;
    auto unknown = Get(host.url() + "/" + api + "/x", {{"Authorization", "org1key-none"}});
    EXPECT_EQ(unknown.status, 403) << api;
    auto missing = Get(host.url() + "/" + api + "/x");
    EXPECT_EQ(missing.status, 401) << api;
    EXPECT_EQ(ErrorText(missing), "Authorization field missing") << api;
  }
}

TEST_F(KeyedHost, IPListsJudgeThePeerNotItsHeaders) {
  WriteApi("allow.json", "allow", "/allow/",
           {{"enable_ip_whitelisting", true}, {"allowed_ips", {"10.0.0.0/8", "not-an-ip"}}});
  WriteApi("loop.json", "loop", "/loop/",
           {{"enable_ip_whitelisting", true}, {"allowed_ips", {"::1", "127.0.0.1"}}});
  WriteApi("deny.json", "deny", "/deny/",
           {{"enable_ip_blacklisting", true}, {"blacklisted_ips", {"127.0.0.0/8"}}});
  WriteApi("deny2.json", "deny2", "/deny2/",
           {{"enable_ip_blacklisting", true}, {"blacklisted_ips", {"10.0.0.0/8", "junk"}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string path;
    std::vector<platform::curl::Header> headers;
    int status;
  } cases[] = {
      {"/allow/x", {}, 403},
      {"/allow/x", {{"X-Real-IP", "10.1.2.3"}}, 403},  // the peer is no trusted proxy
      {"/loop/x", {}, 200},
      {"/deny/x", {}, 403},
      {"/deny2/x", {}, 200},
  };
  for (const auto& c : cases) {
    auto response = Get(host.url() + c.path, c.headers);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.status == 403) {
      EXPECT_EQ(ErrorText(response), "access from this IP has been disallowed") << c.path;
    }
  }
}

TEST_F(KeyedHost, BasicAuthChecksTheUsersPassword) {
  WriteKeyedApi("shop", {{"name", "Shop"}, {"use_standard_auth", false}, {"use_basic_auth", true}});
  // Keys of basic-auth users are named by the organisation and the user name.
  WriteKey("org1alice", {"shop"}, [](auto& s) { s.BasicAuthData.Password = "secret"; });
  std::string hash = *secure::BcryptHash("s3cr", 4);
  WriteKey("org1bob", {"shop"}, [&](auto& s) {
    s.BasicAuthData.Password = hash;
    s.BasicAuthData.Hash = "bcrypt";
  });
  WriteKey("org1carol", {"shop"}, [](auto& s) {
    s.BasicAuthData.Password = "pw";
    s.BasicAuthData.Hash = "md5";
  });
  WriteKey("org1dave", {"shop"}, [](auto& s) {
    s.BasicAuthData.Password = "pw";
    s.TokenDerived = true;
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string realm = "Basic realm=\"Shop\"";
  const std::string malformed =
      "Attempted access with malformed header, values not in basic auth format";
  struct Case {
    std::vector<platform::curl::Header> headers;
    int status;
    std::string error;
    std::string challenge;
  } cases[] = {
      {{}, 401, "Authorization field missing", realm},
      {Basic("alice:wrong"), 401, "User not authorised", realm},
      {Basic("alice:p:w"), 400, malformed, ""},
      {{{"Authorization", "Basic  " + base64::StdEncode("alice:secret")}}, 400,
       "Attempted access with malformed header, header not in basic auth format", ""},
      {{{"Authorization", "Basic not*base64"}}, 400,
       "Attempted access with malformed header, auth data not encoded correctly", ""},
      {Basic("nobody:secret"), 401, "User not authorised", realm},
      {Basic("carol:pw"), 401, "User not authorised", realm},  // unknown hash type
      {Basic("dave:pw"), 401, "User not authorised", realm},   // a session made from a token
      {Basic("alice:secret"), 200, "", ""},
      {{{"Authorization", "Anything " + base64::StdEncode("alice:secret")}}, 200, "", ""},
      {Basic("bob:s3cr"), 200, "", ""},
      {Basic("bob:s3cr"), 200, "", ""},  // the remembered bcrypt success
      {Basic("bob:wrong"), 401, "User not authorised", realm},
  };
  for (const auto& c : cases) {
    auto response = Get(host.url() + "/shop/x", c.headers);
    std::string sent = c.headers.empty() ? "none" : c.headers[0].second;
    EXPECT_EQ(response.status, c.status) << sent;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << sent;
    }
    EXPECT_EQ(HeaderValue(response, "WWW-Authenticate"), c.challenge) << sent;
  }
}

// With body extraction the credentials come from the body, which still reaches the upstream.
TEST_F(KeyedHost, BasicAuthFromTheBody) {
  WriteKeyedApi("form", {{"name", "Form"},
                         {"use_standard_auth", false},
                         {"use_basic_auth", true},
                         {"basic_auth",
                          {{"extract_from_body", true},
                           {"body_user_regexp", "user=([a-z]+)"},
                           {"body_password_regexp", "pass=([a-z0-9]+)"}}}});
  WriteKey("org1alice", {"form"}, [](auto& s) { s.BasicAuthData.Password = "secret1"; });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"user=alice&pass=secret1", 200, ""},
      {"user=alice&pass=wrong", 401, "User not authorised"},
      {"pass=secret1", 400, "Body do not contain username"},
      {"user=alice", 400, "Body do not contain password"},
  };
  for (const auto& c : cases) {
    platform::curl::HttpRequest request;
    request.url = host.url() + "/form/x";
    request.method = "POST";
    request.body = c.body;
    request.no_proxy = true;
    auto response = platform::curl::Perform(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(record::ParseJsonOrThrow(response->body)["body"], c.body);
    } else {
      EXPECT_EQ(ErrorText(*response), c.error) << c.body;
      // Without a header there is no challenge: the body's answer stands.
      EXPECT_EQ(HeaderValue(*response, "WWW-Authenticate"), c.status == 401 ? "Basic realm=\"Form\"" : "")
          << c.body;
    }
  }
}

TEST_F(KeyedHost, OAuthBearerTokensNeedTheirClient) {
  WriteKeyedApi("oa", {{"use_standard_auth", false}, {"use_oauth2", true}});
  gatewaylib::oauth::RedisOsinStorage clients(
      std::make_shared<gatewaylib::storage::RedisCluster>(
          client_, gatewaylib::oauth::StoragePrefix("oa"), false),
      "org1", keys_);
  gatewaylib::oauth::OAuthClient client;
  client.ClientID = "client-1";
  ASSERT_TRUE(clients.SetClient("client-1", "org1", client, false));
  WriteKey("org1token-live", {"oa"}, [](auto& s) { s.OauthClientID = "client-1"; });
  WriteKey("org1token-gone", {"oa"}, [](auto& s) { s.OauthClientID = "client-2"; });
  WriteKey("org1alice", {"oa"}, [](auto& s) {
    s.OauthClientID = "client-1";
    s.BasicAuthData.Password = "secret";
  });
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string header;
    int status;
    std::string error;
  } cases[] = {
      {"org1token-live", 400, "Authorization field missing"},
      {"Token org1token-live", 400, "Bearer token malformed"},
      {"bearer org1token-none", 403, "Key not authorised"},
      {"bearer org1token-gone", 403, "Key not authorised. OAuth client access was revoked"},
      {"BeArEr org1token-live", 200, ""},
      // A basic-auth user's key is no access token.
      {"Bearer org1alice", 403, "Key not authorised"},
  };
  for (const auto& c : cases) {
    auto response = Get(host.url() + "/oa/x", {{"Authorization", c.header}});
    EXPECT_EQ(response.status, c.status) << c.header;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(response), c.error) << c.header;
    }
  }
}

// The records in "orv-system-analytics" as an independent MessagePack reader (Debian's
// python3-msgpack) decodes them: per record, its keys in stored order, then the record.
Json DecodeAnalytics(const std::vector<platform::redis::Reply>& stored) {
  TempDir dir;
  std::vector<std::string> args = {"-c",
                                   "import json, sys, msgpack\n"
                                   "out = []\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    d = msgpack.unpackb(open(p, 'rb').read(), raw=False)\n"
                                   "    out.append([list(d.keys()), d])\n"
                                   "print(json.dumps(out))\n"};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::string path = dir.path() + "/record" + std::to_string(i);
    std::ofstream(path, std::ios::binary) << stored[i].str;
    args.push_back(path);
  }
  auto run = test::RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.status, 0) << run.err;
  return record::ParseJsonOrThrow(run.out);
}

// A served request and a refused one become, shortly after, one MessagePack map each in the
// node's analytics list, with the keys and values the server's analytics reads.
TEST_F(KeyedHost, RequestsBecomeAnalyticsRecordsInRedis) {
  PatchConf({{"enable_analytics", true},
             {"analytics_config", {{"records_buffer_size", 100}, {"pool_size", 2}}}});
  WriteKeyedApi("an", {{"expire_analytics_after", 60}});
  WriteKey("org1key-an", {"an"});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto served = Get(host.url() + "/an/x?q=1", {{"Authorization", "org1key-an"}, {"User-Agent", "t/1"}});
  ASSERT_EQ(served.status, 200) << served.body;
  auto started = std::chrono::steady_clock::now();
  platform::redis::Reply stored;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stored = *client_->Do({"LRANGE", "orv-system-analytics", "0", "-1"});
  } while (stored.elements.empty());
  auto waited = std::chrono::steady_clock::now() - started;
  std::printf("first record stored after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  ASSERT_EQ(Get(host.url() + "/an/x").status, 401);
  // At SIGTERM the writers store what is still queued and end: the node exits cleanly.
  EXPECT_EQ(host.Stop(), 0);
  stored = *client_->Do({"LRANGE", "orv-system-analytics", "0", "-1"});
  ASSERT_EQ(stored.elements.size(), 2u);

  Json records = DecodeAnalytics(stored.elements);
  ASSERT_EQ(records.size(), 2u);
  const Json kKeys = {"Method",       "Host",        "Path",       "RawPath",    "ContentLength",
                      "UserAgent",    "Day",         "Month",      "Year",       "Hour",
                      "ResponseCode", "APIKey",      "TimeStamp",  "APIVersion", "APIName",
                      "APIID",        "OrgID",       "OauthID",    "RequestTime", "Latency",
                      "RawRequest",   "RawResponse", "IPAddress",  "Geo",        "Network",
                      "Tags",         "Alias",       "TrackPath",  "ExpireAt"};
  std::string hashed = gatewaylib::storage::HashKey("org1key-an");
  struct Expected {
    int code;
    std::string key;
    Json tags;
  } expected[] = {
      {200, hashed, {"key-" + hashed, "org-org1", "api-an"}},
      {401, "", {"org-org1", "api-an"}},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& keys = records[i][0];
    const Json& r = records[i][1];
    EXPECT_EQ(keys, kKeys);
    EXPECT_EQ(r["ResponseCode"], expected[i].code);
    EXPECT_EQ(r["Method"], "GET");
    EXPECT_EQ(r["APIID"], "an");
    EXPECT_EQ(r["OrgID"], "org1");
    EXPECT_EQ(r["APIKey"], expected[i].key);
    EXPECT_EQ(r["Tags"], expected[i].tags);
    EXPECT_EQ(r["APIVersion"], "Non Versioned");
    EXPECT_EQ(r["IPAddress"], "127.0.0.1");
    EXPECT_TRUE(r["Path"].get<std::string>().starts_with("/")) << r["Path"];
    EXPECT_TRUE(r["RawPath"].get<std::string>().starts_with("/")) << r["RawPath"];
    // Times are [seconds, nanoseconds]; the record expires after the API's 60 seconds.
    ASSERT_EQ(r["TimeStamp"].size(), 2u);
    // (The two are read from the clock apart, so a second may turn between them.)
    auto lifetime = r["ExpireAt"][0].get<std::int64_t>() - r["TimeStamp"][0].get<std::int64_t>();
    EXPECT_TRUE(lifetime == 60 || lifetime == 61) << r["ExpireAt"] << r["TimeStamp"];
  }
  EXPECT_EQ(records[0][1]["UserAgent"], "t/1");
}

}  // namespace
}  // namespace orv::test_support
