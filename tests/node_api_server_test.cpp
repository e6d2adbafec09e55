// The node API and node administration on a running server: gateway nodes registering,
// pinging, fetching policies with one-time nonces, reporting quotas and leaving; administrators
// listing nodes and reading and changing their configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/keys/cert_dependencies.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/users/store_access.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/smtp_sink.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using namespace std::chrono_literals;
using dashboard::gatewaylink::testing::ChannelRecorder;
using test_support::DashboardFixture;
using test_support::Headers;
using test_support::HttpReply;
using ::testing::HasSubstr;

// Both secrets are written into the server's configuration by a test's edit callback and sent back
// in request headers, so the two uses must share one constant.
constexpr const char* kNodeSecret = "node-secret";
constexpr const char* kAdminSecret = "node-admin-secret";
// The Redis counter that marks the state of the stored APIs. Tests raise it with INCR after
// writing to the store directly, just as another server process would.
constexpr const char* kApiGeneration = "orv-admin-api-apis-generation";

// A body that does not parse yields a default Json instead of dereferencing an empty optional, so
// a malformed answer shows up as a failed comparison in the calling test.
record::Json Json(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : record::Json();
}

// The secret travels bare in Authorization, with no scheme in front. The default host matches the
// "n1|h1" member and cache key that the tests below look up.
Headers NodeHeaders(std::string node_id, std::string nonce, std::string host = "h1") {
  return {{"Authorization", kNodeSecret},
          {"x-orv-nodeid", std::move(node_id)},
          {"x-orv-nonce", std::move(nonce)},
          {"x-orv-hostname", std::move(host)}};
}

// The messages the sink holds once it holds `n` (or after 2 s).
std::vector<test_support::SmtpReceived> MailsAfterWaiting(const test_support::SmtpSink& smtp,
                                                          std::size_t n) {
  // 200 rounds of 10 ms make the 2 s limit. Running out of time is not a failure here, so callers
  // must check the size; asking for one more mail than expected waits the full time and shows that
  // none came.
  for (int i = 0; i < 200 && smtp.Messages().size() < n; ++i) std::this_thread::sleep_for(10ms);
  return smtp.Messages();
}

// The pool is a sorted set whose scores are lease times in seconds. A member is a bare id such as
// "n1", or "n1|h1" once a host holds it, so the caller must pass the right form.
std::string PoolScore(DashboardFixture& server, const std::string& member) {
  return server.redis().Command({"ZSCORE", "orv-nodeid-prefixnode-ids", member});
}

// Walks through the guards in the order they apply: secret first, then node id, then nonce. Each
// case supplies just enough to pass the earlier checks and fail at the one it names.
TEST(NodeApiServer, GuardsRefuseWithTheirReasons) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  // Seeds n1's nonce directly, without registering, so that the last two cases fail on a wrong
  // nonce and on another node's id rather than on an absent record.
  server.redis().Command({"SET", "orv-node-prefixn1", "the-nonce"});
  struct Case {
    std::string method;
    std::string path;
    Headers headers;
    std::string message;
  };
  // The register and system paths word a bad secret differently, so both are covered.
  // "node-secreT" differs from the real value in the case of its last letter, which pins an exact
  // comparison. A wrong nonce is reported with the same text as an absent one.
  const std::vector<Case> cases = {
      {"GET", "/register/node", {}, "Authorization failed (Secret missing)"},
      {"GET",
       "/register/ping",
       {{"Authorization", "wrong"}},
       "Authorization failed (Secret incorrect)"},
      {"GET", "/system/policies", {}, "Authorization failed (Secret empty)"},
      {"GET",
       "/system/policies",
       {{"Authorization", "node-secreT"}},
       "Authorization failed (Secrets don't match)"},
      {"DELETE",
       "/system/node",
       {{"Authorization", kNodeSecret}},
       "Authorization failed (No node ID Found)"},
      {"GET",
       "/system/policies",
       {{"Authorization", kNodeSecret}, {"x-orv-nodeid", "n1"}},
       "Authorization failed (Nonce empty)"},
      {"GET", "/system/policies", NodeHeaders("n1", "the-nonceX"),
       "Authorization failed (Nonce empty)"},
      {"GET", "/system/policies", NodeHeaders("n2", "the-nonce"),
       "Authorization failed (Nonce empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.message);
    auto r = server.Call(c.method, c.path, "", c.headers);
    EXPECT_EQ(r.status, 403);
    // The refusal is compared byte for byte, including the null Meta and the closing newline,
    // because gateways parse this text.
    EXPECT_EQ(r.body, R"({"Status":"Error","Message":")" + c.message + "\",\"Meta\":null}\n");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  // Refusals spend nothing.
  EXPECT_EQ(server.redis().Command({"GET", "orv-node-prefixn1"}), "the-nonce");
}

// One long scenario whose steps depend on each other: the nonce from one answer authorises the
// next request, and the pool and cached configuration carry over. Moving a step means rechecking
// which nonce is current.
TEST(NodeApiServer, NodeLifeFromRegistrationToDeregistration) {
  // A pool left empty at start, filled by hand below.
  DashboardFixture server({.edit = [](config::Config& c) {
    c.NodeSecret = kNodeSecret;
    // With zero ids allowed the pool starts empty, so the first registration must fail. Adding n1
    // by hand afterwards makes it the sole candidate, which is why the later checks can name the
    // id.
    c.GatewayNodesAllowed = 0;
  }});
  // Both recorders are set up before the first request because Redis publishes to current
  // subscribers and keeps nothing for those who join later.
  ChannelRecorder notices(server.redis(), "dashboard.ui.messages");
  ChannelRecorder cluster(server.redis(), "orv.cluster.notifications");
  const Headers secret_only = {{"Authorization", kNodeSecret}, {"x-orv-hostname", "h1"}};

  auto none = server.Call("GET", "/register/node", "", secret_only);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(Json(none)["Message"], "No nodes available");
  // A failed registration must not announce a node to the dashboard's users.
  EXPECT_TRUE(notices.Settled().empty());

  // Score 0 is a lease dated 1970, long expired, so the id is free to hand out.
  server.redis().Command({"ZADD", "orv-nodeid-prefixnode-ids", "0", "n1"});
  auto registered = server.Call("GET", "/register/node", "", secret_only);
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(registered.Header("Content-Type"), "application/json");
  const std::string nonce = Json(registered).value("Nonce", "");
  // Compared as text, not as parsed JSON, which also fixes the member order: Status, Message, then
  // Nonce at the end.
  EXPECT_EQ(registered.body,
            R"({"Status":"OK","Message":{"NodeID":"n1"},"Nonce":")" + nonce + "\"}");
  // Decoded, the nonce is the node id followed by 32 lowercase hex digits, so for n1 it is 34
  // characters long.
  auto decoded = base64::StdDecode(nonce);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::regex_match(*decoded, std::regex("n1[0-9a-f]{32}"))) << *decoded;
  EXPECT_EQ(server.redis().Command({"GET", "orv-node-prefixn1"}), nonce);
  auto told = notices.Settled();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0],
              HasSubstr(R"("Type":"admin","Message":"New Node Registered: n1","OrgID":"")"));

  // The node is asked for its configuration a few seconds later.
  ASSERT_TRUE(cluster.WaitForMessageWith("NoticeDashboardConfigRequest"));
  auto requests = cluster.Settled("NoticeDashboardConfigRequest");
  ASSERT_EQ(requests.size(), 1u);
  const std::string request = requests[0];
  // The notification is JSON whose payload member is itself JSON held in a string, hence the two
  // parses.
  auto payload = record::ParseJson(record::ParseJson(request)->at("payload").get<std::string>());
  EXPECT_EQ((*payload)["FromNodeID"], "n1");
  EXPECT_EQ((*payload)["FromHostname"], "h1");

  // Each nonce serves one request; the answer carries the next.
  auto coll = dashboard::users::OpenCollection("orv_policies");
  ASSERT_TRUE(coll);
  // One active and one inactive policy go in; the node must receive the active one alone.
  ASSERT_TRUE((*coll)->InsertOne({{"name", "on"}, {"active", true}, {"org_id", "o1"}}));
  ASSERT_TRUE((*coll)->InsertOne({{"name", "off"}, {"active", false}, {"org_id", "o1"}}));
  auto policies = server.Call("GET", "/system/policies", "", NodeHeaders("n1", nonce));
  ASSERT_EQ(policies.status, 200) << policies.body;
  ASSERT_EQ(Json(policies)["Message"].size(), 1u);
  EXPECT_EQ(Json(policies)["Message"][0]["name"], "on");
  const std::string next = Json(policies).value("Nonce", "");
  EXPECT_NE(next, nonce);
  auto reused = server.Call("GET", "/system/policies", "", NodeHeaders("n1", nonce));
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(Json(reused)["Message"], "Authorization failed (Nonce empty)");

  // Two requests with one nonce at the same moment: one passes.
  std::vector<int> statuses(2);
  {
    // The inner scope matters: each jthread joins when the vector is destroyed, so both statuses
    // are written before they are read. The vector of results is sized beforehand and each thread
    // writes its own element, so no lock is needed.
    std::vector<std::jthread> nodes;
    for (int i = 0; i < 2; ++i) {
      nodes.emplace_back([&, i] {
        statuses[i] = server.Call("GET", "/system/policies", "", NodeHeaders("n1", next)).status;
      });
    }
  }
  // Either request may win, so the order is left open. Two 200s would mean that reading and
  // spending the nonce are not one step.
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 403));
  // The nonce left by the winning request. It is compared again after the pings to show that a
  // ping also issues a new one.
  const std::string current = server.redis().Command({"GET", "orv-node-prefixn1"});

  // A ping asks at once for a configuration not yet known, and not again once it is.
  cluster.Settled();
  auto ping =
      server.Call("GET", "/register/ping", "", secret_only);  // no node id: a bare pool member
  EXPECT_EQ(ping.status, 200);
  Headers node_ping = secret_only;
  node_ping.push_back({"x-orv-nodeid", "n1"});
  ASSERT_EQ(server.Call("GET", "/register/ping", "", node_ping).status, 200);
  // Two pings, two requests: one from the ping without a node id and one from n1's ping, since
  // neither had a known configuration yet.
  EXPECT_EQ(cluster.Settled("NoticeDashboardConfigRequest").size(), 2u);
  // The cache key joins node id and host name with a bar, matching the headers of node_ping. With
  // this entry present the next ping has nothing to ask for.
  dashboard::gatewaylink::GlobalGatewayConfigs().Set("n1|h1", record::Json{{"listen_port", 8080}});
  ASSERT_EQ(server.Call("GET", "/register/ping", "", node_ping).status, 200);
  EXPECT_TRUE(cluster.Settled("NoticeDashboardConfigRequest").empty());

  // Leaving puts the lease a day back: the id is leasable at once.
  const std::string latest = server.redis().Command({"GET", "orv-node-prefixn1"});
  // No policy request ran since current was read, so the change comes from the pings, which
  // replace the nonce although they do not send one.
  EXPECT_NE(latest, current);
  auto left = server.Call("DELETE", "/system/node", "", NodeHeaders("n1", latest));
  ASSERT_EQ(left.status, 200) << left.body;
  EXPECT_EQ(Json(left)["Message"], record::Json::object());
  // The member is looked up as "n1|h1", not "n1": the pool entry took on the host name while the
  // node held the id.
  auto score = std::stoll(PoolScore(server, "n1|h1"));
  // A day is 86400 seconds. With a clock at 1,000,000 the expected score would be 913,600, and the
  // comparison allows 5 seconds either way for the time the calls take.
  auto day_ago = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() -
                 86400;
  EXPECT_NEAR(static_cast<double>(score), static_cast<double>(day_ago), 5);
  auto again = server.Call("GET", "/register/node", "", secret_only);
  ASSERT_EQ(again.status, 200);
  // The answer names the bare id even though the pool entry had carried a host name, so the host
  // part is stripped before the id is leased again.
  EXPECT_EQ(Json(again)["Message"]["NodeID"], "n1");
  EXPECT_THAT(notices.Settled(), ::testing::Contains(HasSubstr("Node De-Registered: n1")));
}

// Covers what a node receives from the API list: inactive APIs left out, organisations mixed,
// highest sort_by first, and a spent nonce refused.
TEST(NodeApiServer, LiveApisOfEveryOrganisationHighestSortByFirst) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  server.redis().Command({"SET", "orv-node-prefixn1", "first"});
  auto empty = server.Call("GET", "/system/apis", "", NodeHeaders("n1", "first"));
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Presence is tested apart from null, since reading a missing member could look like null too.
  // An empty list is answered as a null Message, not as an empty array.
  EXPECT_TRUE(Json(empty).contains("Message"));
  EXPECT_TRUE(Json(empty)["Message"].is_null());
  std::string nonce = Json(empty).value("Nonce", "");
  EXPECT_EQ(server.redis().Command({"GET", "orv-node-prefixn1"}), nonce);

  auto coll = dashboard::users::OpenCollection("orv_apis");
  ASSERT_TRUE(coll);
  struct Stored {
    const char* name;
    const char* org;
    bool active;
    int sort_by;
  };
  // The inactive API has the highest sort_by, 9, so it would lead the list if it were not filtered
  // out. It does lead once it is activated further down.
  for (const Stored& a : {Stored{"low", "o1", true, 1}, Stored{"off", "o1", false, 9},
                          Stored{"high", "o2", true, 5}}) {
    ASSERT_TRUE((*coll)->InsertOne({{"name", a.name},
                                    {"api_id", std::string(a.name) + "-id"},
                                    {"org_id", a.org},
                                    {"active", a.active},
                                    {"sort_by", a.sort_by}}));
  }
  server.redis().Command({"INCR", kApiGeneration});  // as the process that stored them would
  auto live = server.Call("GET", "/system/apis", "", NodeHeaders("n1", nonce));
  ASSERT_EQ(live.status, 200) << live.body;
  const auto listed = Json(live)["Message"];
  // Of the three stored, two are active: "high" with 5 comes before "low" with 1, although they
  // belong to different organisations.
  ASSERT_EQ(listed.size(), 2u) << live.body;
  EXPECT_EQ(listed[0]["api_definition"]["name"], "high");
  EXPECT_EQ(listed[1]["api_definition"]["name"], "low");
  EXPECT_EQ(listed[1]["api_definition"]["api_id"], "low-id");
  // The answer's nonce is the next one; the spent one is refused.
  EXPECT_NE(Json(live).value("Nonce", ""), nonce);
  // This refusal leaves the current nonce untouched, as the next poll still succeeds with the one
  // from the live answer.
  EXPECT_EQ(server.Call("GET", "/system/apis", "", NodeHeaders("n1", nonce)).status, 403);

  // A change made behind the server by another process sharing the store (which raises the
  // API generation after it, as every server does) shows at once.
  ASSERT_TRUE((*coll)->UpdateMany({{"name", "off"}},
                                  {{"$set", platform::docstore::Document{{"active", true}}}}));
  server.redis().Command({"INCR", kApiGeneration});
  auto again =
      server.Call("GET", "/system/apis", "", NodeHeaders("n1", Json(live).value("Nonce", "")));
  ASSERT_EQ(again.status, 200) << again.body;
  ASSERT_EQ(Json(again)["Message"].size(), 3u);
  // Now active, its sort_by of 9 puts it ahead of 5 and 1.
  EXPECT_EQ(Json(again)["Message"][0]["api_definition"]["name"], "off");
}

// Polls a node list (GET /system/apis by default) as node n1, carrying the nonce from answer
// to answer; each answer must end with a nonce of its own, the one Redis now holds for n1.
class LivePoller {
 public:
  // The nonce member has its default before the body runs, so Redis and the poller start with the
  // same value. Two pollers on one server would overwrite each other's nonce, as both act as n1.
  explicit LivePoller(DashboardFixture& server, std::string path = "/system/apis")
      : server_(server), path_(std::move(path)) {
    server.redis().Command({"SET", "orv-node-prefixn1", nonce_});
  }
  // Spends the held nonce and keeps the one from the answer, so calls must not overlap and no
  // other request may use n1's nonce in between.
  record::Json Message() {
    auto reply = server_.Call("GET", path_, "", NodeHeaders("n1", nonce_));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = Json(reply);
    const std::string next = body.value("Nonce", "");
    EXPECT_NE(next, nonce_);
    EXPECT_EQ(server_.redis().Command({"GET", "orv-node-prefixn1"}), next);
    // Checks the raw text because the list may be one kept from an earlier poll, while the nonce
    // after it must be new each time.
    EXPECT_TRUE(reply.body.ends_with(R"(,"Nonce":")" + next + "\"}")) << reply.body;
    nonce_ = next;
    return body["Message"];
  }
  // The API names in the answer's list, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // An empty list arrives as null, over which this loop runs zero times, giving an empty vector.
    for (const auto& api : Message()) names.push_back(api["api_definition"]["name"]);
    // Sorting frees the tests from the server's order, which StoreLiveApi does not determine
    // because it sets no sort_by.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Held by reference, so the server must be declared before the poller and outlive it.
  DashboardFixture& server_;
  std::string path_;
  std::string nonce_ = "first";
};

// Writes past the dashboard's own code and raises no counter; the caller decides whether to follow
// it with INCR. A failed ASSERT here returns from this helper alone, and the calling test goes on.
void StoreLiveApi(const std::string& name) {
  auto coll = dashboard::users::OpenCollection("orv_apis");
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->InsertOne({{"name", name}, {"api_id", name + "-id"}, {"active", true}}));
}

using Names = std::vector<std::string>;

// Shows when a node's API list is served from memory and when it is read again, by changing the
// store and the counter separately. The steps build on each other, as stored APIs accumulate from
// "a" to "e".
TEST(NodeApiServer, LiveListIsKeptOnlyWhileTheApiGenerationStands) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  LivePoller node(server);
  EXPECT_EQ(node.Names(), Names{});
  // The first poll found no counter and started one far from 1.
  EXPECT_GE(std::stoll(server.redis().Command({"GET", kApiGeneration})), 1LL << 40);

  // Another process's write and its raise: the next poll has it.
  StoreLiveApi("a");
  server.redis().Command({"INCR", kApiGeneration});
  EXPECT_EQ(node.Names(), Names{"a"});
  // A store change that raises nothing is not looked for: the kept list is served.
  StoreLiveApi("b");
  // "b" is already in the store, but the counter still has the value under which the list was
  // kept, so the old list is the expected answer.
  EXPECT_EQ(node.Names(), Names{"a"});
  server.redis().Command({"INCR", kApiGeneration});
  EXPECT_EQ(node.Names(), (Names{"a", "b"}));

  // A generation that cannot be read trusts nothing kept: every poll reads the store.
  server.redis().Command({"SET", kApiGeneration, "not-a-number"});
  StoreLiveApi("c");
  EXPECT_EQ(node.Names(), (Names{"a", "b", "c"}));
  StoreLiveApi("d");
  // Two polls in a row with the same unreadable value both find the newest API, so a list read in
  // this state is not reused for the next poll.
  EXPECT_EQ(node.Names(), (Names{"a", "b", "c", "d"}));

  // An emptied Redis: the counter starts again at a fresh value, never at a kept one.
  server.redis().Command({"DEL", kApiGeneration});
  StoreLiveApi("e");
  // Nothing was raised after the delete. "e" appears because the new starting value differs from
  // the one the earlier list was kept under.
  EXPECT_EQ(node.Names(), (Names{"a", "b", "c", "d", "e"}));
}

// Runs each kind of API write through the dashboard's own code and checks that it raises the
// shared counter without the test doing so, and that the next poll reflects it.
TEST(NodeApiServer, EveryApiWriteRaisesTheGenerationOtherProcessesRead) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  LivePoller node(server);
  EXPECT_EQ(node.Names(), Names{});
  namespace apis = dashboard::apis;
  // Shared by several of the writes below, which change it in turn, so it must outlive the table
  // that captures it by reference.
  apis::ApiDefinition kept;
  struct Write {
    const char* what;
    std::function<void()> run;
    Names listed;
  };
  // The expected names are cumulative: each row gives the list after its own write and all those
  // above it. Reordering the rows breaks them.
  const std::vector<Write> writes = {
      {"add",
       [&] {
         kept.APIDefinition.Name = "orders";
         kept.APIDefinition.APIID = "orders";
         kept.APIDefinition.Active = true;
         kept.APIDefinition.ClientCertificates.push_back("cert-1");
         ASSERT_TRUE(kept.Add(false));
       },
       {"orders"}},
      {"insert with id",
       [] {
         apis::ApiDefinition other;
         other.APIDefinition.Name = "users";
         other.APIDefinition.APIID = "users";
         other.APIDefinition.Active = true;
         ASSERT_TRUE(other.InsertWithID());
       },
       {"orders", "users"}},
      {"update",
       [&] {
         kept.APIDefinition.Name = "orders-2";
         ASSERT_TRUE(kept.Update());
       },
       {"orders-2", "users"}},
      {"certificate removal",
       [&] {
         auto coll = dashboard::users::OpenCollection("orv_apis");
         ASSERT_TRUE(coll);
         auto removal = dashboard::keys::RemoveCertificateFromApis(**coll, {kept}, "cert-1");
         ASSERT_TRUE(removal.status);
         // The result names APIs by their API id, which stays "orders" although the previous write
         // renamed the API to "orders-2".
         ASSERT_EQ(removal.written, Names{"orders"});
       },
       {"orders-2", "users"}},
      {"delete", [&] { ASSERT_TRUE(kept.Delete()); }, {"users"}},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.what);
    // Read just before the write, so that the comparison covers this write alone. The test asks
    // for a different value, not for a step of one. For the certificate removal, which changes no
    // name, this is the check that matters.
    const std::string before = server.redis().Command({"GET", kApiGeneration});
    write.run();
    // Other processes see the write through the counter in Redis.
    EXPECT_NE(server.redis().Command({"GET", kApiGeneration}), before);
    EXPECT_EQ(node.Names(), write.listed);
  }
}

// Races polls against a writer to show that a list read during a write is never kept under the
// newer generation. A poll may list more than the writes it knew of, but not fewer.
TEST(NodeApiServer, NoLiveListIsOlderThanAWriteFinishedBeforeThePoll) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  LivePoller node(server);
  constexpr int kWrites = 40;
  // Advanced after both the store write and the raise, so a count of n means that n APIs are
  // stored and announced.
  std::atomic<int> finished{0};
  std::thread writer([&] {
    // Another process: store, then raise.
    for (int i = 0; i < kWrites; ++i) {
      StoreLiveApi("api-" + std::to_string(i));
      server.redis().Command({"INCR", kApiGeneration});
      finished.store(i + 1);
    }
  });
  // The second condition guarantees at least one poll even if the writer finishes all its work
  // first.
  for (int polls = 0; finished.load() < kWrites || polls == 0; ++polls) {
    // Must be read before polling. Read afterwards, it could count writes that finished after the
    // list was built and fail a correct answer.
    const int done_before = finished.load();
    const std::size_t listed = node.Names().size();
    // With 7 writes finished before the poll, 7 or 8 names are fine, while 6 means that an
    // outdated list was served.
    if (listed < static_cast<std::size_t>(done_before)) {
      ADD_FAILURE() << "poll " << polls << " listed " << listed << " after " << done_before
                    << " finished writes";
      // Leaves the loop and not the test, because the writer must still be joined: destroying a
      // joinable std::thread ends the process.
      break;
    }
  }
  writer.join();
  // With the writer done, the last poll must list all 40, so no stale list may have been kept from
  // the race.
  EXPECT_EQ(node.Names().size(), static_cast<std::size_t>(kWrites));
}

// Policies have a counter of their own, separate from the one for APIs.
constexpr const char* kPolicyGeneration = "orv-admin-api-policies-generation";

// Each listed policy as "<name>:<access right keys>", sorted.
std::vector<std::string> PolicyNames(LivePoller& node) {
  std::vector<std::string> names;
  for (const auto& policy : node.Message()) {
    // The rights are part of the entry so that a change to them shows even when the name stays. A
    // policy granting "orders" reads "gold:orders,", and one with no rights reads "a:".
    std::string entry = policy.value("name", "") + ":";
    if (policy.contains("access_rights") && policy["access_rights"].is_object()) {
      for (const auto& [key, right] : policy["access_rights"].items()) entry += key + ",";
    }
    names.push_back(entry);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void StorePolicy(const std::string& name) {
  auto coll = dashboard::users::OpenCollection("orv_policies");
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->InsertOne({{"name", name}, {"active", true}, {"org_id", "o1"}}));
}

// The same rules as for the API list, applied to policies and their own counter.
TEST(NodeApiServer, LivePoliciesAreKeptOnlyWhileThePolicyGenerationStands) {
  DashboardFixture server({.edit = [](config::Config& c) { c.NodeSecret = kNodeSecret; }});
  LivePoller node(server, "/system/policies");
  EXPECT_EQ(PolicyNames(node), Names{});
  EXPECT_GE(std::stoll(server.redis().Command({"GET", kPolicyGeneration})), 1LL << 40);

  StorePolicy("a");
  server.redis().Command({"INCR", kPolicyGeneration});
  EXPECT_EQ(PolicyNames(node), Names{"a:"});
  // A change that raises nothing is not looked for; the API generation does not count.
  StorePolicy("b");
  // Raises the wrong counter on purpose: "b" must stay unseen until the policy counter moves.
  server.redis().Command({"INCR", kApiGeneration});
  EXPECT_EQ(PolicyNames(node), Names{"a:"});
  server.redis().Command({"INCR", kPolicyGeneration});
  EXPECT_EQ(PolicyNames(node), (Names{"a:", "b:"}));

  // Unreadable: every poll reads the store. Emptied: a fresh start, never a kept value.
  server.redis().Command({"SET", kPolicyGeneration, "not-a-number"});
  StorePolicy("c");
  EXPECT_EQ(PolicyNames(node), (Names{"a:", "b:", "c:"}));
  StorePolicy("d");
  EXPECT_EQ(PolicyNames(node), (Names{"a:", "b:", "c:", "d:"}));
  server.redis().Command({"DEL", kPolicyGeneration});
  StorePolicy("e");
  EXPECT_EQ(PolicyNames(node), (Names{"a:", "b:", "c:", "d:", "e:"}));
}

// The policy counterpart of the API write test. Besides direct policy writes it covers the admin
// import and the deletion of an API that a policy refers to.
TEST(NodeApiServer, EveryPolicyWriteRaisesTheGenerationOtherProcessesRead) {
  DashboardFixture server({.edit = [](config::Config& c) {
    c.NodeSecret = kNodeSecret;
    c.AdminSecret = kAdminSecret;
  }});
  LivePoller node(server, "/system/policies");
  EXPECT_EQ(PolicyNames(node), Names{});
  namespace apis = dashboard::apis;
  namespace keys = dashboard::keys;
  apis::ApiDefinition orders;
  orders.APIDefinition.Name = "orders";
  orders.APIDefinition.APIID = "orders";
  orders.APIDefinition.OrgID = "o1";
  orders.APIDefinition.Active = true;
  // Stored first because the policy below grants access to it, and its later deletion has to
  // change that policy.
  ASSERT_TRUE(orders.Add(false));
  keys::Policy gold;
  gold.Name = "gold";
  gold.OrgID = "o1";
  gold.Active = true;
  gold.AccessRights = record::NullableMap<keys::AccessDefinition>::Empty();
  gold.AccessRights["orders"] = keys::AccessDefinition{.APIName = "orders", .APIID = "orders"};
  const dashboard::portal::PortalDBHandler store;
  struct Write {
    const char* what;
    std::function<void()> run;
    Names listed;
  };
  // The rows are cumulative here too. Deleting the API turns "gold-2:orders," into "gold-2:", so
  // an API deletion rewrites policies and has to raise the policy counter as well.
  const std::vector<Write> writes = {
      {"insert", [&] { ASSERT_TRUE(store.Insert(gold)); }, {"gold:orders,"}},
      {"admin import",
       [&] {
         auto imported = server.Call(
             "POST", "/admin/policies/import",
             R"({"Data":[{"_id":"5f5e100000000000000000c1","name":"imported","org_id":"o1",)"
             R"("active":true}]})",
             {{"admin-auth", kAdminSecret}});
         ASSERT_EQ(imported.status, 200) << imported.body;
       },
       {"gold:orders,", "imported:"}},
      {"update",
       [&] {
         gold.Name = "gold-2";
         ASSERT_TRUE(store.Update(gold));
       },
       {"gold-2:orders,", "imported:"}},
      {"API delete", [&] { ASSERT_TRUE(orders.Delete()); }, {"gold-2:", "imported:"}},
      {"delete", [&] { ASSERT_TRUE(store.Delete(gold)); }, {"imported:"}},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.what);
    const std::string before = server.redis().Command({"GET", kPolicyGeneration});
    write.run();
    EXPECT_NE(server.redis().Command({"GET", kPolicyGeneration}), before);
    EXPECT_EQ(PolicyNames(node), write.listed);
  }
}

// With explicit policy ids the live list names policies by their stored ids, so a policy
// write changes it as an API write does.
TEST(NodeApiServer, LiveListWithExplicitPolicyIdsFollowsPolicyWrites) {
  DashboardFixture server({.edit = [](config::Config& c) {
    c.NodeSecret = kNodeSecret;
    c.AdminSecret = kAdminSecret;
    c.AllowExplicitPolicyID = true;
  }});
  auto coll = dashboard::users::OpenCollection("orv_apis");
  ASSERT_TRUE(coll);
  auto api = platform::docstore::DocumentFromJson(
      R"({"name":"oid","api_id":"oid","org_id":"o1","active":true,
          "openid_options":{"providers":[{"issuer":"i","client_ids":{"c1":"gold"}}]}})");
  ASSERT_TRUE(api);
  ASSERT_TRUE((*coll)->InsertOne(*api));
  server.redis().Command({"INCR", kApiGeneration});
  LivePoller node(server);
  // Polls once and returns the policy that client c1 is mapped to, or an empty string if the
  // mapping is gone.
  auto client_policy = [&] {
    auto listed = node.Message();
    EXPECT_EQ(listed.size(), 1u);
    return listed[0]["api_definition"]["openid_options"]["providers"][0]["client_ids"].value("c1",
                                                                                             "");
  };
  // No policy has the id "gold" yet, so the name passes through as stored.
  EXPECT_EQ(client_policy(), "gold");
  auto imported = server.Call(
      "POST", "/admin/policies/import",
      R"({"Data":[{"_id":"5f5e100000000000000000c1","id":"gold","name":"Gold","org_id":"o1"}]})",
      {{"admin-auth", kAdminSecret}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The import raised no API write, yet the mapping now gives the policy's stored id. Asking twice
  // shows that a repeated poll keeps the translated form.
  EXPECT_EQ(client_policy(), "5f5e100000000000000000c1");
  EXPECT_EQ(client_policy(), "5f5e100000000000000000c1");
}

// A node reports that a key passed its usage limit. The server looks the key up on the gateway,
// takes the alias as the mail address and sends a notice in which the key is masked.
TEST(NodeApiServer, QuotaReportMailsTheKeysAliasWithTheKeyMasked) {
  test_support::SmtpSink smtp;
  // The default reply is a 404, which answers for any key without a route of its own, such as
  // "nokey" below.
  test_support::HttpStub gateway({.status = 404, .body = R"({"status":"error","message":"no"})"});
  gateway.On("GET", "/orv/keys/abcdefghijkl",
             {.body = R"({"alias":"ann@quota.test","org_id":"o1","rate":5})"});
  gateway.On("GET", "/orv/keys/abc", {.body = R"({"alias":"bo@quota.test","org_id":"o1"})"});
  gateway.On("GET", "/orv/keys/silent", {.body = R"({"org_id":"o1"})"});
  const int smtp_port = smtp.port();
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.NodeSecret = kNodeSecret;
    c.OrvApi = {"http://127.0.0.1", std::to_string(gateway.port()), "gw"};
    test_support::MailThroughSmtpSink(c, smtp_port, "quota@dash.test");
  }});
  // Plants a new nonce for each report instead of carrying one over, so a refused report cannot
  // affect the next one.
  auto report = [&](std::string body) {
    std::string nonce = "nonce-" + std::to_string(std::rand());
    server.redis().Command({"SET", "orv-node-prefixn1", nonce});
    return server.Call("POST", "/system/key/quota_trigger", body, NodeHeaders("n1", nonce));
  };

  auto sent =
      report(R"({"org_id":"o1","key":"abcdefghijkl","usage_percentage":80,"trigger_limit":80})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(Json(sent)["Message"], record::Json::object());
  EXPECT_EQ(server.redis().Command({"GET", "orv-node-prefixn1"}), Json(sent).value("Nonce", ""));
  // The mail goes out separately from the HTTP answer, so a 200 alone does not mean the sink has
  // it.
  dashboard::gatewaylink::WaitForEventMails();
  auto mail = smtp.WaitForMessage();
  EXPECT_EQ(mail.rcpt_tos, std::vector<std::string>{"ann@quota.test"});
  EXPECT_THAT(mail.data, HasSubstr("Subject: API Quota notification"));
  EXPECT_THAT(mail.data, HasSubstr("quota@dash.test"));
  const std::string text = test_support::MimePart(mail.data, "text/plain");
  // The key has 12 characters: the first 7 become stars and the last 5 stay readable.
  EXPECT_THAT(text, HasSubstr("Key: *******hijkl"));
  EXPECT_THAT(text, HasSubstr("80%"));
  // Searches the whole raw message, headers and other parts included, not just the plain text
  // part.
  EXPECT_EQ(mail.data.find("abcdefghijkl"), std::string::npos);
  auto asked = gateway.Requests();
  ASSERT_FALSE(asked.empty());
  // The report's organisation is passed on in the lookup, with api_id present but empty.
  EXPECT_EQ(asked[0].target, "/orv/keys/abcdefghijkl?api_id=&org_id=o1");

  // A key of five characters or fewer is hidden whole.
  ASSERT_EQ(report(R"({"org_id":"o1","key":"abc","usage_percentage":90})").status, 200);
  dashboard::gatewaylink::WaitForEventMails();
  auto mails = MailsAfterWaiting(smtp, 2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].rcpt_tos, std::vector<std::string>{"bo@quota.test"});
  // The three characters all become stars, and the line ending in the pattern rules out anything
  // readable after them.
  EXPECT_THAT(test_support::MimePart(mails[1].data, "text/plain"), HasSubstr("Key: ***\r\n"));

  // No alias, no mail; the refusals.
  EXPECT_EQ(report(R"({"org_id":"o1","key":"silent","usage_percentage":90})").status, 200);
  // A number where the key text belongs makes the body unusable, so the request is refused before
  // any lookup result matters.
  auto bad = report(R"({"key":5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json(bad)["Message"], "Invalid request body");
  // The gateway's 404 for this key reaches the node as a 400.
  auto unknown = report(R"({"org_id":"o1","key":"nokey","usage_percentage":90})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(Json(unknown)["Message"], "could not retrieve key information");
  dashboard::gatewaylink::WaitForEventMails();
  // Asks for a third mail to use up the full wait, then expects the count to be still 2: neither
  // the key without an alias nor the two refused reports sent anything.
  EXPECT_EQ(MailsAfterWaiting(smtp, 3).size(), 2u);
}

// Gives the administration tests a running server with auditing to a file, one organisation and
// three users whose access differs by role and organisation.
class NodeAdministration : public ::testing::Test {
 protected:
  // The order matters: the audit path is set before the configuration callback reads it, and the
  // organisation is created before the users who carry its id.
  void SetUp() override {
    audit_path_ = audit_dir_.path() + "/audit.log";
    server_ = std::make_unique<DashboardFixture>(
        test_support::DashboardOptions{.edit = [&](config::Config& c) {
          c.AdminSecret = kAdminSecret;
          c.NodeSecret = kNodeSecret;
          c.Audit.Enabled = true;
          c.Audit.Format = "json";
          c.Audit.DetailedRecording = true;
          c.Audit.Path = audit_path_;
        }});
    org_ = Json(server_->Call("POST", "/admin/organisations/", R"({"owner_name":"Acme"})", Admin()))
               .value("Meta", "");
    // Stops the setup if no organisation id came back, since the users below would otherwise be
    // created without one.
    ASSERT_EQ(org_.size(), 24u);
    // The member and the outsider hold the same system right. They differ in that the outsider
    // belongs to no organisation, which decides below who may change a node.
    admin_ = NewUser("admin@acme.test", org_, R"({"IsAdmin":"admin"})");
    member_ = NewUser("member@acme.test", org_, R"({"system":"write"})");
    outsider_ = NewUser("ops@dash.test", "", R"({"system":"write"})");
  }
  static Headers Admin() { return {{"admin-auth", kAdminSecret}}; }
  // The rights are pasted in as raw JSON, so the caller must pass a complete object. The Message
  // of the answer is the key the user later sends through As.
  std::string NewUser(const std::string& email, const std::string& org, const std::string& rights) {
    auto made = server_->Call("POST", "/admin/users/",
                              R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                  R"(","org_id":")" + org +
                                  R"(","active":true,"user_permissions":)" + rights + "}",
                              Admin());
    EXPECT_EQ(made.status, 200) << made.body;
    return Json(made).value("Message", "");
  }
  HttpReply As(const std::string& key, std::string_view method, std::string_view path,
               std::string_view body = {}) {
    return server_->Call(method, path, body, {{"Authorization", key}});
  }

  // Declared before the server and so destroyed after it, which keeps the directory in place for
  // as long as the server may write to its log.
  test_support::TempDir audit_dir_;
  std::string audit_path_;
  std::unique_ptr<DashboardFixture> server_;
  std::string org_, admin_, member_, outsider_;
};

// With no live node the list is an empty array and there is still one page. Ids that no node is
// using are not listed, even though the pool holds them.
TEST_F(NodeAdministration, ListsLiveNodesByPage) {
  auto empty = As(admin_, "GET", "/api/system/nodes");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"data":{"nodes":[],"active_node_count":0},"pages":1})");

  auto now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  // ZADD takes pairs of score and member. The first two get the current time and count as live,
  // while "spare" has score 0 and is left out. "n2" has no host part, so its host name is reported
  // as empty.
  server_->redis().Command(
      {"ZADD", "orv-nodeid-prefixnode-ids", now, "n1|h1", now, "n2", "0", "spare"});
  auto live = Json(As(admin_, "GET", "/api/system/nodes"));
  EXPECT_EQ(live["data"]["active_node_count"], 2);
  EXPECT_EQ(live["data"]["nodes"],
            record::ParseJsonOrThrow(R"([{"id":"n1","hostname":"h1"},{"id":"n2","hostname":""}])"));
  EXPECT_EQ(live["pages"], 1);
}

// The pool is filled at start: a node registers with a fresh server, pings, and is listed.
TEST_F(NodeAdministration, FreshServerGivesANodeAnIdFromThePool) {
  const Headers node = {{"Authorization", kNodeSecret}, {"x-orv-hostname", "gw-1"}};
  auto registered = server_->Call("GET", "/register/node", "", node);
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string id = Json(registered)["Message"].value("NodeID", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("node-[0-9]+"))) << id;

  Headers ping = node;
  // Sends back the id just issued along with the host name, and the list below shows both
  // together.
  ping.push_back({"x-orv-nodeid", id});
  ASSERT_EQ(server_->Call("GET", "/register/ping", "", ping).status, 200);
  auto listed = Json(As(admin_, "GET", "/api/system/nodes"));
  EXPECT_EQ(listed["data"]["nodes"],
            record::ParseJsonOrThrow(R"([{"id":")" + id + R"(","hostname":"gw-1"}])"));

  // A second node gets another id; the pool holds the configured number of ids.
  auto second = server_->Call("GET", "/register/node", "", node);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(Json(second)["Message"].value("NodeID", ""), id);
  // The count is unchanged after two leases and a ping, so taking an id replaces its pool entry
  // and does not add another.
  EXPECT_EQ(server_->redis().Command({"ZCARD", "orv-nodeid-prefixnode-ids"}), "1000");
}

// The path is changed while the server runs and the next request follows it, so the setting is
// looked up per request. Despite its name, NodeSchemaDir holds the path of a file here.
TEST_F(NodeAdministration, SchemaFromTheConfiguredFile) {
  auto shipped = As(admin_, "GET", "/api/system/node/schema");
  ASSERT_EQ(shipped.status, 200) << shipped.body;
  EXPECT_TRUE(Json(shipped)["data"].is_object());

  const std::string list_file = server_->dir() + "/list.json";
  std::ofstream(list_file) << "[1,2]";
  config::SetGlobal([&](config::Config& c) { c.NodeSchemaDir = list_file; });
  // The file is valid JSON but not an object, which is answered with null data, whereas a file
  // that does not exist gives a 404.
  EXPECT_EQ(As(admin_, "GET", "/api/system/node/schema").body, R"({"data":null})");
  config::SetGlobal([&](config::Config& c) { c.NodeSchemaDir = server_->dir() + "/none.json"; });
  auto missing = As(admin_, "GET", "/api/system/node/schema");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json(missing)["Message"], "Could not find node schema");
}

// Covers reading a node's cached configuration and changing it: who may do so, which members are
// dropped, what is announced to the cluster and what the audit log records.
TEST_F(NodeAdministration, ConfigurationReadAndChanged) {
  auto& configs = dashboard::gatewaylink::GlobalGatewayConfigs();
  // Filled directly, as if the node had already reported its configuration. The request path
  // splits the same key into node id and host name.
  configs.Set("n9|h9", record::Json{{"listen_port", 8080}, {"hostname", "h9"}});

  auto read = As(member_, "GET", "/api/system/node/n9/h9");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, R"({"data":{"hostname":"h9","listen_port":8080}})");
  auto never = As(admin_, "GET", "/api/system/node/n0/h0");
  EXPECT_EQ(never.status, 404);
  EXPECT_EQ(Json(never)["Message"], "Could not retrieve node data");

  ChannelRecorder cluster(server_->redis(), "orv.cluster.notifications");
  // Carries members that must not get through: the top-level secret, the storage section and the
  // node secret inside analytics. The "on" flag shows that the rest of analytics survives.
  const std::string change =
      R"({"listen_port":9090,"secret":"s","storage":{"host":"r"},"analytics":{"node_secret":"x","on":true}})";
  // A system write right is enough to read the configuration but not to change it for a user who
  // belongs to an organisation.
  auto refused = As(member_, "PUT", "/api/system/node/n9/h9", change);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Json(refused)["Message"],
            "Not authorised - You do not have permission, please contact your administrator");
  EXPECT_EQ(As(admin_, "PUT", "/api/system/node/n0/h0", change).status, 404);
  // Sent by a user who is allowed to change nodes, so the failure comes from the array body and
  // not from permissions.
  auto not_object = As(outsider_, "PUT", "/api/system/node/n9/h9", "[1]");
  EXPECT_EQ(not_object.status, 500);
  EXPECT_EQ(Json(not_object)["Message"], "OIB: Inbound request decoding failed.");
  // None of the three failed attempts may reach the cluster.
  EXPECT_TRUE(cluster.Settled("NoticeConfigUpdated").empty());

  // Two permitted users make the same change with different ports, so the second round differs
  // from the cached result of the first in the port alone.
  for (const auto& [key, port] : {std::pair{admin_, 9090}, std::pair{outsider_, 9191}}) {
    std::string body = change;
    // The first occurrence of the port is overwritten in place. Both ports have four digits, and
    // in the first round the text is replaced by itself.
    body.replace(body.find("9090"), 4, std::to_string(port));
    auto changed = As(key, "PUT", "/api/system/node/n9/h9", body);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body, "");
    auto sent = cluster.Settled("NoticeConfigUpdated");
    // Settled hands over what arrived since it was last called, so one notice is expected in each
    // round, not a growing total.
    ASSERT_EQ(sent.size(), 1u);
    auto notice = record::ParseJson(sent[0]);
    EXPECT_EQ((*notice)["command"], "NoticeConfigUpdated");
    auto payload = record::ParseJson((*notice)["payload"].get<std::string>());
    EXPECT_EQ((*payload)["ForNodeID"], "n9");
    EXPECT_EQ((*payload)["ForHostname"], "h9");
    EXPECT_EQ((*payload)["Signature"], "");
    // The notice carries the change without the three removed members, and without the old host
    // name, because the new configuration replaces the old one and is not merged into it.
    EXPECT_EQ((*payload)["Configuration"],
              record::ParseJsonOrThrow(R"({"listen_port":)" + std::to_string(port) +
                                       R"(,"analytics":{"on":true}})"));
    // The server's own cache already holds the new port when the call returns, without waiting for
    // the node to report back.
    EXPECT_EQ(configs.Get("n9|h9")->at("listen_port"), port);
  }
  EXPECT_FALSE(configs.Get("n9|h9")->contains("secret"));

  std::ifstream in(audit_path_);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(log, HasSubstr(R"("action":"Update Node")"));
  // The difference against the cached configuration, without the removed sections.
  EXPECT_THAT(log,
              HasSubstr(R"("diff":{"analytics":{"on":true},"hostname":null,"listen_port":9090})"));
  // The first diff was taken against the cached original, so it marks the dropped host name as
  // null. The second is taken against the first round's result, leaving just the port.
  EXPECT_THAT(log, HasSubstr(R"("diff":{"listen_port":9191})"));
}

}  // namespace
}  // namespace orv
