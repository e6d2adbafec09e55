// Bad input from the node API on a running node: a reload that meets it keeps the loaded set
// whole; a reply with a few bad definitions loads the others. A node whose Redis stops says so
// and recovers when it is back.
#include <gtest/gtest.h>

#include <thread>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::test_support {
namespace {

// Runs a real gateway process against stubs. Every definition made here proxies to a folder of the
// upstream named after its id, and ServedBy turns an answer into one word, so a test can state
// which API serves a path.
class BadInputHost : public GatewayHost {
 protected:
  Json Definition(const std::string& id, const std::string& listen_path,
                  const Json& extra = Json::object()) {
    Json api = {{"api_id", id},
                {"name", id},
                {"use_keyless", true},
                {"proxy",
                 {{"listen_path", listen_path}, {"target_url", upstream_.url() + "/" + id + "/"}}},
                {"version_data",
                 {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    // A merge patch goes into nested objects and keeps what it does not name: {"auth":
    // {"auth_header_name": 5}} changes that one field and leaves the proxy and version settings as
    // they are.
    api.merge_patch(extra);
    return api;
  }
  // The nonce is Json and not a string so that a case can send one of the wrong type, such as the
  // number 5.
  static std::string ApisReply(const std::vector<Json>& definitions, const Json& nonce) {
    Json message = Json::array();
    for (const auto& d : definitions) message.push_back({{"api_definition", d}});
    return record::DumpJson(Json{{"Message", message}, {"Nonce", nonce}});
  }
  // Gives the api_id in the answer's body on a 200 and otherwise the status as text, so "old" and
  // "404" are both compared as plain strings. A 200 whose body is not JSON throws and fails the
  // test.
  std::string ServedBy(const GatewayHostProcess& host, const std::string& path) {
    auto response = Get(host.url() + path);
    return response.status == 200
               ? record::ParseJsonOrThrow(response.body)["api_id"].get<std::string>()
               : std::to_string(response.status);
  }

  HttpStub node_api_{{.status = 404, .body = "not here"}};
};

TEST_F(BadInputHost, AReloadThatMeetsBadInputKeepsTheLoadedSetWhole) {
  // Definitions and policies both come from the one stub. The configuration and the first replies
  // have to be in place before the process below starts, as it loads from them.
  PatchConf({{"use_db_app_configs", true},
             {"db_app_conf_options", {{"connection_string", node_api_.url()}}},
             {"node_secret", "node-secret"},
             {"policies",
              {{"policy_source", "service"}, {"policy_connection_string", node_api_.url()}}}});
  const std::string good_policies = R"({"Message": [], "Nonce": "pn"})";
  node_api_.On("GET", "/register/node", {.body = R"({"Message": {"NodeID": "n1"}, "Nonce": "r"})"});
  node_api_.On("GET", "/register/ping", {.body = R"({"Message": {}, "Nonce": "p"})"});
  node_api_.On("GET", "/system/policies", {.body = good_policies});
  node_api_.On("GET", "/system/apis", {.body = ApisReply({Definition("old", "/old/")}, "n1")});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The starting point for every case: without "old" loaded, keeping it would prove nothing.
  ASSERT_EQ(ServedBy(host, "/old/x"), "old");

  // Good definitions for the cases where only the policies are bad. If the node applied them
  // despite the policies, /new/x would answer "new" and not 404.
  const std::string with_new = ApisReply({Definition("old", "/old/"), Definition("new", "/new/")},
                                         "n2");
  struct Case {
    std::string name;
    CannedResponse apis;
    CannedResponse policies;
  } cases[] = {
      {"node API answers 403 (a nonce it did not expect)",
       {.status = 403, .body = "Nonce failed"},
       {.body = good_policies}},
      {"node API answers 500", {.status = 500, .body = "boom"}, {.body = good_policies}},
      {"definitions reply not JSON", {.body = "<html>garbage</html>"}, {.body = good_policies}},
      {"definitions reply without a list", {.body = R"({"Message": "x"})"}, {.body = good_policies}},
      {"nonce not text", {.body = ApisReply({Definition("new", "/new/")}, 5)},
       {.body = good_policies}},
      {"policies answer 403", {.body = with_new}, {.status = 403, .body = "go away"}},
      {"policies reply not JSON", {.body = with_new}, {.body = "not json"}},
      {"a policy of the wrong type", {.body = with_new},
       {.body = R"({"Message": [{"_id": "p", "rate": "fast"}], "Nonce": "pn"})"}},
  };
  // One process goes through all the cases in a row, so "old" has to outlast each failed reload
  // and not just the first. In the nonce case the reply offers "new" without "old", so applying it
  // would turn both expectations around.
  for (const auto& c : cases) {
    node_api_.On("GET", "/system/apis", c.apis);
    node_api_.On("GET", "/system/policies", c.policies);
    ReloadAndWait(host);
    EXPECT_EQ(ServedBy(host, "/old/x"), "old") << c.name;
    EXPECT_EQ(ServedBy(host, "/new/x"), "404") << c.name;
  }

  // A reply whose definitions are partly bad: each bad one alone is left out.
  node_api_.On("GET", "/system/policies", {.body = good_policies});
  // Good policies are back, so the definitions alone decide. Two of the five are good; the others
  // have a number as header name, an empty listen path and a listen path with a space.
  node_api_.On("GET", "/system/apis",
               {.body = ApisReply({Definition("old", "/old/"), Definition("new", "/new/"),
                                   Definition("wrong-auth", "/wrong-auth/",
                                              {{"auth", {{"auth_header_name", 5}}}}),
                                   Definition("no-path", ""),
                                   Definition("spaced", "/has space/")},
                                  "n3")});
  // Also shows that the failed reloads did not leave the node stuck: /new/x goes from 404 to
  // "new".
  ReloadAndWait(host);
  struct Served {
    std::string path;
    std::string by;
  } served[] = {{"/old/x", "old"}, {"/new/x", "new"}, {"/wrong-auth/x", "404"}};
  for (const auto& s : served) EXPECT_EQ(ServedBy(host, s.path), s.by) << s.path;
}

TEST_F(BadInputHost, RedisStoppedIsReportedAndARestartRecovers) {
  WriteApi("a.json", "a1", "/a1/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Creates a key through the control API, which needs Redis to store it. An error status is
  // returned for the caller to check; only a request that got no HTTP answer throws.
  auto create = [&] {
    platform::curl::HttpRequest request;
    request.method = "POST";
    request.url = host.control_url() + "/orv/keys/create";
    request.body = R"({"org_id":"o1","rate":5,"per":1,"access_rights":{"a1":{"api_id":"a1"}}})";
    request.headers = {{"X-Orv-Authorization", "test-secret"}};
    request.no_proxy = true;
    auto response = platform::curl::Perform(request);
    if (!response) throw std::runtime_error(response.error().message);
    return *response;
  };
  // Shows that the request itself is good, so a later failure comes from Redis being stopped.
  ASSERT_EQ(create().status, 200);

  redis_.Stop();
  // Until the node's next look at Redis (every second) a write fails with the client's error;
  // from then on with the store's own.
  const std::string down_text =
      "Failed to create key - storage: Redis is either down or ws not configured";
  platform::curl::HttpResponse down;
  // Up to 100 tries, 100 ms apart, which is ten seconds or more. Running out of tries does not
  // fail here; the last reply is kept in `down` and the checks after the loop judge it.
  for (int i = 0; i < 100; ++i) {
    down = create();
    if (record::ParseJsonOrThrow(down.body)["message"] == down_text) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(record::ParseJsonOrThrow(down.body)["message"], down_text);
  // Requests that need no store go on.
  EXPECT_EQ(ServedBy(host, "/a1/x"), "a1");

  // The node process is the same one throughout, so a 200 below means it found Redis again without
  // being restarted.
  redis_.Start();
  int status = 0;
  // Starting from status 0 makes sure of at least one try, and the first 200 ends the loop without
  // a further wait.
  for (int i = 0; i < 100 && status != 200; ++i) {  // the node looks again every second
    status = create().status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace orv::test_support
