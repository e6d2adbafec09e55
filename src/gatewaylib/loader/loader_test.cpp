/*
 * Exercises the path from definitions to a served world: reading them from files or a stubbed node
 * API, syncing them under a configuration, building the routers and replacing the world on reload.
 * Most load tests use chains without steps and check only which API a path resolves to; the side
 * route test serves requests to tell chains apart. Rejected definitions are checked twice, by
 * their absence from the result and by the number of log messages. The global configuration, the
 * environment and the service nonce are process-wide, so tests that touch them can affect one
 * another.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/service_nonce.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/loader/definition_source.hpp"
#include "gatewaylib/loader/reloader.hpp"
#include "gatewaylib/loader/sync.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::loader {
namespace {

// The target URL is left empty, which validation accepts, so a test sets one only when the target
// matters.
std::shared_ptr<apidef::APIDefinition> Api(const std::string& id, const std::string& listen_path,
                                           const std::string& domain = "") {
  auto d = std::make_shared<apidef::APIDefinition>();
  d->APIID = id;
  d->Name = id;
  d->Proxy.ListenPath = listen_path;
  d->Domain = domain;
  return d;
}

std::shared_ptr<const middleware::ErrorTemplates> Templates() {
  return *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
}

// No steps and no final handler: these worlds are only searched, so their chains never have to
// answer a request.
ChainFactory NoSteps() {
  return [](const std::shared_ptr<const middleware::ApiContext>&,
            const std::shared_ptr<LoadScope>&) { return ChainParts{}; };
}

// The API id serving host + path in the world, or "" when none does.
std::string Serving(const World& world, const std::string& path) {
  // The lookup takes two hops: the router's target indexes `routes`, and that route's `api`
  // indexes `apis`. The host "h" stands for any host, as the APIs looked up here have no domain.
  auto found = world.router.Find("h", path);
  return found ? world.apis[world.routes[found->target].api].definition->APIID : "";
}

// Each bad file fails at a different stage: text that is not JSON, an object with a wrong-typed
// field, and JSON that is not an object.
TEST(DefinitionSources, BadFilesAreSkippedAndOthersLoad) {
  test_support::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name) << text;
  };
  write("a_good.json", R"({"api_id": "good", "proxy": {"listen_path": "/good/"}})");
  write("b_not_json.json", "listen_path: /x");
  write(
      "c_wrong_auth.json",
      R"({"api_id": "bad-auth", "proxy": {"listen_path": "/b/"}, "auth": {"auth_header_name": 5}})");
  write("d_array.json", "[]");
  // Would be a valid definition, so its absence from the result shows that the extension alone
  // excludes it.
  write("e_ignored.txt", R"({"api_id": "txt", "proxy": {"listen_path": "/t/"}})");
  test_support::LogCapture log;
  auto definitions = FromDir(dir.path());
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0]->APIID, "good");
  // One message for each of the three bad .json files; the .txt file is never opened.
  EXPECT_EQ(log.Count("API not loaded"), 3);
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(FromDir(dir.path() + "/missing").empty());
}

TEST(DefinitionSources, NodeApiKeepsTheNonceChain) {
  test_support::HttpStub dashboard;
  // The keys are capitalised, which the reply lookup has to accept. The second definition has a
  // string where a boolean belongs, to check that one bad item does not fail the whole reply.
  dashboard.On("GET", "/system/apis", {.body = R"({"Message": [{"api_definition": {"api_id": "n1",
                   "proxy": {"listen_path": "/n1/"}}},
                   {"api_definition": {"api_id": "n2", "auth": {"use_param": "yes"}}}],
                   "Nonce": "nonce-1"})"});
  DashboardSource source("node-7");
  auto first = source.Fetch(dashboard.url() + "/system/apis", "node-secret");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 1u);  // the wrong-typed auth field keeps n2 out
  EXPECT_EQ((*first)[0]->APIID, "n1");
  EXPECT_EQ(config::ServiceNonce(), "nonce-1");
  // The second call exists to show what is sent after a nonce has been stored; its result is
  // otherwise the same.
  ASSERT_TRUE(source.Fetch(dashboard.url() + "/system/apis", "node-secret"));
  auto requests = dashboard.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "node-secret");
  EXPECT_EQ(requests[0].Header("X-Orv-Nodeid"), "node-7");
  // Holds only while nothing earlier in the process has stored a nonce.
  EXPECT_EQ(requests[0].Header("X-Orv-Nonce"), "");
  EXPECT_EQ(requests[1].Header("X-Orv-Nonce"), "nonce-1");

  // Two failures by status and two by body. The last body carries a nonce of its own, "n", which
  // must not be stored because its Message is not an array.
  struct Case {
    int status;
    std::string body;
    std::string error_start;
  } cases[] = {
      {403, "denied", "login failure, Response was: denied"},
      {500, "boom", "dashboard API error, response was: boom"},
      {200, "garbage", "failed to decode body:"},
      {200, R"({"Message": "x", "Nonce": "n"})", "failed to decode body:"},
  };
  // Each failing answer comes from its own stub, while the nonce stored by the successful calls
  // must survive all four.
  for (const auto& c : cases) {
    test_support::HttpStub failing({.status = c.status, .body = c.body});
    auto got = source.Fetch(failing.url() + "/system/apis", "s");
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().message.starts_with(c.error_start)) << got.error().message;
    EXPECT_EQ(config::ServiceNonce(), "nonce-1") << c.body;  // kept
  }
}

// Covers a reference in the listen path, one in the target, and one that has no value.
TEST(LoadApps, ListenPathsAndTargetsMayBeSecretReferences) {
  config::SetGlobal([](config::Config& c) { c.Secrets = {{"upstream", "http://up.test:81/v2"}}; });
  ::setenv("ORV_SECRET_ORDERS_PATH", "/orders/", 1);
  // The name is looked up in upper case behind a prefix: "orders_path" reads
  // ORV_SECRET_ORDERS_PATH, giving the listen path "/orders/".
  auto referenced = Api("referenced", "env://orders_path");
  referenced->Proxy.TargetURL = "secrets://upstream";
  auto unresolved = Api("unresolved", "/u/");
  unresolved->Proxy.TargetURL = "secrets://missing";  // kept as written, then refused
  test_support::LogCapture log;
  auto world = LoadApps({referenced, unresolved}, nullptr, NoSteps(), Templates());
  ::unsetenv("ORV_SECRET_ORDERS_PATH");
  EXPECT_EQ(Serving(*world, "/orders/x"), "referenced");
  const auto* served = world->Find("referenced");
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->definition->Proxy.TargetURL, "http://up.test:81/v2");
  // Resolution works on a copy. If it changed the caller's definition, the reference would be lost
  // and a later load could not pick up a new value.
  EXPECT_EQ(referenced->Proxy.TargetURL, "secrets://upstream");  // the definition given is kept
  EXPECT_EQ(world->Find("unresolved"), nullptr);
  EXPECT_EQ(log.Count("couldn't parse target URL"), 1);
}

// A single load mixes valid, colliding and invalid definitions, to show that a refused one does
// not disturb the others. A second pair of loads then covers a collision with a previous world.
TEST(LoadApps, ValidationCollisionsAndOrder) {
  Definitions definitions = {Api("short", "/a/"),    Api("long", "/a/b/"),
                             Api("twin1", "/same/"), Api("twin2", "/same/"),
                             Api("empty", ""),       Api("spaced", "/has space/")};
  auto own_port = Api("own-port", "/own/");
  own_port->ListenPort = 9999;
  definitions.push_back(own_port);
  auto bad_target = Api("bad-target", "/t/");
  bad_target->Proxy.TargetURL = "not a url";
  definitions.push_back(bad_target);
  test_support::LogCapture log;
  auto world = LoadApps(definitions, nullptr, NoSteps(), Templates());
  EXPECT_EQ(log.Count("Listen path is empty"), 1);
  EXPECT_EQ(log.Count("Listen path contains spaces, is invalid"), 1);
  EXPECT_EQ(log.Count("couldn't parse target URL"), 1);
  // Binding to another port is logged but is no refusal: the API still counts among the loaded
  // ones.
  EXPECT_EQ(log.Count("API bind on custom port:9999"), 1);
  // An API on another port is served by that port's router alone.
  EXPECT_EQ(Serving(*world, "/own/x"), "");
  ASSERT_NE(world->PortRouter(9999), nullptr);
  auto on_own_port = world->PortRouter(9999)->Find("h", "/own/x");
  ASSERT_TRUE(on_own_port);
  EXPECT_EQ(world->apis[on_own_port->target].definition->APIID, "own-port");
  EXPECT_FALSE(world->PortRouter(9999)->Find("h", "/a/x"));
  // A port no API asked for has no router, so callers must check for null.
  EXPECT_EQ(world->PortRouter(9998), nullptr);
  // Eight definitions go in and three are refused (empty path, path with a space, bad target),
  // leaving five.
  EXPECT_EQ(world->apis.size(), 5u);

  // Both "/a/" and "/a/b/" match this path. The longer one is mounted first and wins, although
  // "short" comes first in the input.
  EXPECT_EQ(Serving(*world, "/a/b/c"), "long");
  EXPECT_EQ(Serving(*world, "/a/x"), "short");
  EXPECT_EQ(Serving(*world, "/nothing"), "");
  // Both twins are reachable, each under its listen path with its id appended.
  EXPECT_EQ(Serving(*world, "/same/-twin1/x"), "twin1");
  EXPECT_EQ(Serving(*world, "/same/-twin2/x"), "twin2");
  // With no previous world neither twin has a claim to the path, so both are renamed and "/same/"
  // itself is served by nobody.
  EXPECT_EQ(Serving(*world, "/same/x"), "");
  EXPECT_EQ(log.Count("Listen path collision, changed to /same/-twin2"), 1);

  // An API that already served the path keeps it; the newcomer is renamed and, though it
  // collided with a shorter path, is still reached.
  auto first = LoadApps({Api("twin1", "/same/")}, nullptr, NoSteps(), Templates());
  // `first` is passed as a raw pointer, so it has to stay alive for the length of this call.
  auto again = LoadApps({Api("twin1", "/same/"), Api("twin2", "/same/")}, first.get(), NoSteps(),
                        Templates());
  EXPECT_EQ(again->Find("twin1")->definition->Proxy.ListenPath, "/same/");
  EXPECT_EQ(again->Find("twin2")->definition->Proxy.ListenPath, "/same/-twin2");
  EXPECT_EQ(Serving(*again, "/same/x"), "twin1");
  // "/same/-twin2" also lies under "/same/", so this works only if the order of mounting follows
  // the renamed path and not the original one.
  EXPECT_EQ(Serving(*again, "/same/-twin2/x"), "twin2");
}

// Runs one reloader through a good answer, an empty one, an error and a queued reload, checking
// after each which world is current.
TEST(Reloader, KeepsTheLoadedSetWhenTheSourceFailsOrAnswersEmpty) {
  Result<Definitions> next = Definitions{Api("a", "/a/")};
  // The source captures `next` by reference, so assigning to it changes what the next reload gets.
  // `next` is declared first and therefore outlives the reloader.
  Reloader reloader([&] { return next; }, NoSteps(), Templates());
  ASSERT_TRUE(reloader.ReloadNow());
  EXPECT_EQ(reloader.Current()->apis.size(), 1u);

  // An empty set counts as a failed reload, so a source that suddenly answers with nothing does
  // not take every API down.
  next = Definitions{};
  EXPECT_FALSE(reloader.ReloadNow());
  EXPECT_EQ(reloader.Current()->apis.size(), 1u);
  next = std::unexpected(Error("node API down"));
  EXPECT_FALSE(reloader.ReloadNow());
  EXPECT_EQ(reloader.Current()->apis.size(), 1u);

  // Set before the reload is queued, so that the queued reload finds the new set.
  next = Definitions{Api("b", "/b/"), Api("c", "/c/")};
  reloader.Start();
  // Keeps a reference to the old world across the swap, as a request in progress would.
  auto held = reloader.Current();
  reloader.Queue();
  // Waits at most 500 times 10 ms, about 5 seconds, so a reload that never completes ends in a
  // failed expectation and not in a hang.
  for (int i = 0; i < 500 && reloader.Completed() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reloader.Current()->apis.size(), 2u);
  EXPECT_EQ(held->apis.size(), 1u);  // a world in use stays whole
}

}  // namespace
}  // namespace orv::gatewaylib::loader

namespace orv::gatewaylib::loader {
namespace {

// Three definitions arrive and two remain: the TCP API without a listen_port is dropped, while the
// one on port 7000 stays. The order of the source is kept.
TEST(SyncAPISpecs, SourceOverridesAndPortlessTcp) {
  test_support::HttpStub dashboard;
  dashboard.On("GET", "/system/apis", {.body = R"({"Message": [
                   {"api_definition": {"api_id": "web", "proxy": {"listen_path": "/w/"}}},
                   {"api_definition": {"api_id": "tcp0", "protocol": "tcp"}},
                   {"api_definition": {"api_id": "tcp1", "protocol": "tcp", "listen_port": 7000}}],
                   "Nonce": "n"})"});
  // The settings go in as an argument, but the fetch underneath still takes its tags and
  // segmentation from the global configuration. These untagged definitions get through only while
  // that is not segmented.
  config::Config conf;
  conf.UseDBAppConfigs = true;
  // Only the base URL is given; the stub answers at "/system/apis", so the sync has to add that
  // path itself.
  conf.DBAppConfOptions.ConnectionString = dashboard.url();
  conf.NodeSecret = "ns";
  // The forced provider must replace the one in each definition, which is checked on "web", whose
  // JSON names none.
  conf.AuthOverride.ForceAuthProvider = true;
  conf.AuthOverride.AuthProvider.StorageEngine = "rpc";
  DashboardSource source("node");
  auto synced = SyncAPISpecs(conf, source);
  ASSERT_TRUE(synced) << synced.error().message;
  ASSERT_EQ(synced->size(), 2u);
  EXPECT_EQ((*synced)[0]->APIID, "web");
  EXPECT_EQ((*synced)[0]->AuthProvider.StorageEngine, "rpc");
  EXPECT_EQ((*synced)[1]->APIID, "tcp1");
  EXPECT_EQ(dashboard.Requests().at(0).Header("Authorization"), "ns");
  // The "rpc" engine of the forced provider is enough for the configuration to count as RPC mode.
  EXPECT_TRUE(IsRPCMode(conf));

  // A refused call must surface as an error and not as an empty set.
  test_support::HttpStub down({.status = 403, .body = "no"});
  conf.DBAppConfOptions.ConnectionString = down.url();
  EXPECT_FALSE(SyncAPISpecs(conf, source));
}

}  // namespace
}  // namespace orv::gatewaylib::loader

namespace orv::gatewaylib::loader {
namespace {

// Side routes are served by their own chains ahead of the listen path; an API one of whose
// paths cannot be mounted leaves no route behind that would serve another API's chain.
TEST(LoadApps, SideRoutesAreMountedAheadOfTheListenPathOrNotAtAll) {
  // Gives each API a main chain and one side chain with different bodies, so that a response names
  // the chain that wrote it.
  ChainFactory with_side = [](const std::shared_ptr<const middleware::ApiContext>& api,
                              const std::shared_ptr<LoadScope>&) {
    const apidef::APIDefinition& d = *api->definition();
    ChainParts parts;
    // The id is captured by copy because the handler is kept in the chain and runs after this
    // factory has returned.
    parts.final_handler = [id = d.APIID](middleware::Exchange& x) { x.response.Write(id); };
    SideRoute side;
    // The broken API's listen path does not mount; its side path alone would.
    side.path = d.APIID == "broken" ? "/broken-side" : d.Proxy.ListenPath + "side";
    side.final_handler = [id = d.APIID](middleware::Exchange& x) { x.response.Write(id + " side"); };
    parts.side_routes.push_back(std::move(side));
    return parts;
  };
  test_support::LogCapture log;
  // "broken" comes first, so a side route left over from it would hold an index that then belongs
  // to "a".
  auto world = LoadApps({Api("broken", "/broken{/"), Api("a", "/a/")}, nullptr, with_side,
                        Templates());
  EXPECT_EQ(log.Count("API not loaded"), 1);
  // Serves through the route's own chain. Going through `apis` would reach the main chain and
  // never show a side route.
  auto served = [&](const std::string& path) -> std::string {
    auto found = world->router.Find("h", path);
    if (!found) return "";
    platform::http::Request request;
    request.path = path;
    platform::http::Response response;
    world->routes[found->target].chain->Serve(request, response);
    return std::string(response.Body());
  };
  // The side path matches as a whole only: "/a/side" gets the side chain, while "/a/side/more"
  // falls through to the listen path "/a/".
  EXPECT_EQ(served("/a/side"), "a side");
  EXPECT_EQ(served("/a/side/more"), "a");
  EXPECT_EQ(served("/a/x"), "a");
  // This path is mountable by itself, so an empty answer shows that it was withheld together with
  // the listen path that failed.
  EXPECT_EQ(served("/broken-side"), "");
}

}  // namespace
}  // namespace orv::gatewaylib::loader
