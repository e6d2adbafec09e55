/*
 * Checks access rights, allowed URLs and IP lists by calling one step directly on a request built
 * by hand. Small helpers make the API from JSON and the session from an organisation, versions and
 * URLs, so each table row shows just what decides its outcome. No earlier step runs: the session
 * is put into the context by the helper.
 */
#include "gatewaylib/middleware/access/key_state.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/middleware/access/ip_lists.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

using test_support::CaseCode;

using Json = record::Json;

struct Run {
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  Outcome outcome;
};

// Runs one step on a new request. Without a session argument the context stays without one, which
// suits the IP lists; the default peer is a loopback address with a port.
std::unique_ptr<Run> Serve(Middleware& step, const ApiContext& api, const std::string& path,
                           const std::string& method = "GET",
                           std::shared_ptr<user::SessionState> session = nullptr,
                           const std::string& peer = "127.0.0.1:5000") {
  auto run = std::make_unique<Run>();
  run->request.path = path;
  run->request.method = method;
  run->request.remote_addr = peer;
  if (session) {
    EXPECT_TRUE(run->context.SetSession(session, "key-1", false));
  }
  Exchange x{run->request, run->response, run->context, api};
  run->outcome = step.ProcessRequest(x, {});
  return run;
}

// Builds a versioned API "a" of "org1" with default version "v1" and a second version "v2", then
// lays `extra` over it.
ApiContext Api(const Json& extra) {
  Json d = {{"api_id", "a"},
            {"org_id", "org1"},
            {"proxy", {{"listen_path", "/a/"}}},
            {"version_data",
             {{"not_versioned", false},
              {"default_version", "v1"},
              {"versions", {{"v1", {{"name", "v1"}}}, {"v2", {{"name", "v2"}}}}}}},
            {"definition", {{"location", "header"}, {"key", "x-api-version"}}}};
  // A merge patch changes single members of nested objects: {"version_data": {"not_versioned":
  // true}} flips that flag and keeps the versions and the default.
  d.merge_patch(extra);
  ApiContext api;
  api.spec = test_support::SpecFromJson(d);
  return api;
}

std::shared_ptr<user::SessionState> Granted(const std::string& org,
                                            std::vector<std::string> versions,
                                            std::vector<user::AccessSpec> urls = {}) {
  auto s = std::make_shared<user::SessionState>();
  s->OrgID = org;
  // The entry is made only when there is something to put in it, since looking up "a" would
  // already create one. Granted("org1", {}) therefore gives a key without any rights, which is
  // judged by its organisation.
  if (!versions.empty() || !urls.empty()) {
    // Has to equal the api_id set in Api(), or the steps find no right for the API.
    auto& right = s->AccessRights["a"];
    for (const auto& v : versions) right.Versions.push_back(v);
    for (const auto& u : urls) right.AllowedURLs.push_back(u);
  }
  return s;
}

TEST(AccessRightsCheck, VersionsOfTheApiAndTheOrganisationOfKeysWithoutRights) {
  AccessRightsCheck step;
  auto versioned = Api(Json::object());
  auto unversioned = Api({{"version_data", {{"not_versioned", true}}}});
  struct Case {
    const char* name;
    // A reference, so both APIs are declared before the table and outlive it. The unversioned row
    // passes a URL only to make the right exist while its version list stays empty.
    const ApiContext& api;
    std::shared_ptr<user::SessionState> session;
    int code;
  } cases[] = {
      {"default version granted", versioned, Granted("org1", {"v1"}), 200},
      {"only another version granted", versioned, Granted("org1", {"v2"}), 403},
      {"unversioned API, no versions listed", unversioned, Granted("org1", {}, {{"/x", {"GET"}}}),
       200},
      {"no rights, same organisation", versioned, Granted("org1", {}), 200},
      {"no rights, other organisation", versioned, Granted("org2", {}), 403},
  };
  for (const auto& c : cases) {
    // The requests name no version, so the versioned API judges them by its default "v1": a key
    // with "v1" passes and one with "v2" does not.
    auto run = Serve(step, c.api, "/a/x", "GET", c.session);
    EXPECT_EQ(CaseCode(run->outcome), c.code) << c.name << " " << run->outcome.error.value_or("");
  }
}

TEST(GranularAccess, PatternsSearchThePathAndMethodsMatchExactly) {
  GranularAccess step;
  auto api = Api(Json::object());
  // "/users[" has an unclosed bracket and does not compile. It stands first, so the GET row passes
  // only if the search goes on after it.
  auto session = Granted("org1", {"v1"}, {{"/users[", {"GET"}}, {"/users", {"GET"}}});
  struct Case {
    const char* path;
    const char* method;
    int code;
  } cases[] = {
      {"/a/api/users/7", "GET", 200},  // a later valid entry grants what a broken one cannot
      {"/a/api/users/7", "POST", 403},
      {"/a/api/users/7", "get", 403},
      {"/a/api/orders", "GET", 403},
  };
  for (const auto& c : cases) {
    // Methods are compared as exact text, so "get" is refused where "GET" is granted.
    auto run = Serve(step, api, c.path, c.method, session);
    EXPECT_EQ(CaseCode(run->outcome), c.code) << c.method << " " << c.path;
  }
}

// Peers are written as address and port, with IPv6 in brackets, while entries have no port.
TEST(IPList, EntriesAndClientAddresses) {
  auto api = Api(Json::object());
  struct Case {
    IPList::Kind kind;
    std::vector<std::string> entries;
    std::string peer;
    int code;
  } cases[] = {
      {IPList::kAllow, {"10.0.0.0/8"}, "10.1.2.3:1", 200},
      {IPList::kAllow, {"10.0.0.0/8"}, "192.168.1.1:1", 403},
      {IPList::kAllow, {"::1"}, "[::1]:1", 200},
      {IPList::kAllow, {"garbage", "10.0.0.0/8"}, "10.1.2.3:1", 200},
      {IPList::kAllow, {"10.0.0.0/8"}, "not-an-address", 403},
      {IPList::kDeny, {"10.0.0.0/8"}, "10.1.2.3:1", 403},
      {IPList::kDeny, {"garbage"}, "10.1.2.3:1", 200},
      // A client address that does not parse cannot be shown to lie outside the list.
      {IPList::kDeny, {"10.0.0.0/8"}, "not-an-address", 403},
  };
  for (const auto& c : cases) {
    // Built anew for each row, because kind and entries are fixed at construction.
    IPList step(c.kind, c.entries);
    auto run = Serve(step, api, "/a/x", "GET", nullptr, c.peer);
    EXPECT_EQ(CaseCode(run->outcome), c.code) << step.Name() << " " << c.peer;
    if (c.code == 403) {
      EXPECT_EQ(*run->outcome.error, kIPDisallowed);
    }
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::access
