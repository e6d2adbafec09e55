// Writes what the portal browser test needs into a new embedded store before the server
// starts on it: an organisation, an API with key authentication, a policy over it, the
// organisation's portal configuration (no approval), a home page and a catalogue that
// publishes the policy. Prints {"org": ..., "policy": ...}.
//
//   orv_portal_browser_seed <store directory> [entries] [developer keys] [redis port]
//
// With `entries` above 1 the catalogue publishes that many entries, each of a policy of its
// own (the portal benchmark's catalogue page; "policy" names the first); with `developer keys`
// above 0 a developer "bench@example.com" with the password "bench-pass-1" holds that many
// keys ("bench-key-<n>"), the n-th of the n-th policy. Each write raises the portal generation
// in the Redis on 127.0.0.1 at `redis port`, the one the server will use; without it no Redis
// is asked (a write's failed raise is logged and the write stays).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/users/organisation.hpp"

namespace {

using namespace orv::dashboard;

int Fail(const std::string& what, const orv::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s <store directory> [entries] [developer keys] [redis port]\n",
                 argv[0]);
    return 2;
  }
  const int entries = argc > 2 ? std::atoi(argv[2]) : 1;
  const int developer_keys = argc > 3 ? std::atoi(argv[3]) : 0;
  const int redis_port = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string url = std::string("embedded:") + argv[1];
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.MongoURL = url;
    c.RedisHost = "127.0.0.1";
    // Port 0 names no address: the default one (6379) may belong to someone else's Redis, so
    // an address that cannot answer stands in for it.
    c.RedisAddrs = {redis_port > 0 ? "127.0.0.1:" + std::to_string(redis_port) : "127.0.0.1:1"};
  });
  if (auto st = services::Store().ConnectWithDefaultDatabase(); !st) return Fail("store", st.error());

  users::OrganisationDocument org;
  org.OwnerName = "Browser Portal Org";
  org.OwnerSlug = "browser-portal";
  auto org_id = org.Add();
  if (!org_id) return Fail("organisation", org_id.error());

  apis::ApiDefinition api;
  api.APIDefinition.Name = "Weather";
  api.APIDefinition.APIID = "weather";
  api.APIDefinition.OrgID = *org_id;
  api.APIDefinition.UseStandardAuth = true;
  api.APIDefinition.Proxy.ListenPath = "/weather/";
  if (auto id = api.InsertWithID(); !id) return Fail("api", id.error());

  // One policy per catalogue entry, all over the one API.
  std::vector<std::string> policy_ids;
  for (int n = 1; n <= std::max(entries, 1); ++n) {
    keys::Policy policy;
    policy.Name = n == 1 ? "Weather plan" : "Weather plan " + std::to_string(n);
    policy.OrgID = *org_id;
    policy.Active = true;
    policy.AccessRights["weather"].APIID = "weather";
    policy.AccessRights["weather"].APIName = "Weather";
    auto policy_id = portal::PortalDBHandler{}.Insert(policy);
    if (!policy_id) return Fail("policy", policy_id.error());
    policy_ids.push_back(*policy_id);
  }

  auto conf = portal::PortalModelPortalConfig::New();
  conf.OrgID = *org_id;
  if (auto id = portal::PortalDBHandler{}.Insert(conf); !id) return Fail("portal", id.error());

  auto home = portal::Page::New();
  home.Title = "Weather developers";
  home.Slug = "home";
  home.IsHomepage = true;
  home.OrgId = *org_id;
  home.Fields = {{"Body", "Forecasts for *everyone*."}};
  if (auto id = portal::PortalDBHandler{}.Insert(home); !id) return Fail("home", id.error());

  auto catalogue = portalkeys::ApiCatalogue::New();
  catalogue.OrgId = *org_id;
  portal::APIDescription entry;
  entry.Name = "Weather API";
  entry.ShortDescription = "Today's and tomorrow's weather";
  entry.Show = true;
  entry.Version = "v2";
  for (std::size_t n = 0; n < policy_ids.size(); ++n) {
    catalogue.APIS.push_back(entry);
    catalogue.APIS.back().PolicyID = policy_ids[n];
    if (n > 0) catalogue.APIS.back().Name = "Weather API " + std::to_string(n + 1);
  }
  if (auto id = portal::PortalDBHandler{}.Insert(catalogue); !id) return Fail("catalogue", id.error());

  if (developer_keys > 0) {
    auto dev = portal::PortalDeveloper::New();
    dev.Email = "bench@example.com";
    dev.OrgId = *org_id;
    if (auto st = dev.SetEncryptedPassword("bench-pass-1"); !st) return Fail("password", st.error());
    for (int n = 1; n <= developer_keys; ++n) {
      const auto& policy = policy_ids[static_cast<std::size_t>(n - 1) % policy_ids.size()];
      dev.Keys["bench-key-" + std::to_string(n)] = {policy};
    }
    if (auto id = portal::PortalDBHandler{}.Insert(dev); !id) return Fail("developer", id.error());
  }

  std::printf("{\"org\": \"%s\", \"policy\": \"%s\"}\n", org_id->c_str(), policy_ids.front().c_str());
  return 0;
}
