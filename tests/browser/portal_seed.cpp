// Writes what the portal browser test needs into a new embedded store before the server
// starts on it: an organisation, an API with key authentication, a policy over it, the
// organisation's portal configuration (no approval), a home page and a catalogue that
// publishes the policy. Prints {"org": ..., "policy": ...}.
//
//   orv_portal_browser_seed <store directory>
#include <cstdio>
#include <string>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <store directory>\n", argv[0]);
    return 2;
  }
  const std::string url = std::string("embedded:") + argv[1];
  orv::config::SetGlobal([&](orv::config::Config& c) { c.MongoURL = url; });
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

  keys::Policy policy;
  policy.Name = "Weather plan";
  policy.OrgID = *org_id;
  policy.Active = true;
  policy.AccessRights["weather"].APIID = "weather";
  policy.AccessRights["weather"].APIName = "Weather";
  auto policy_id = portal::PortalDBHandler{}.Insert(policy);
  if (!policy_id) return Fail("policy", policy_id.error());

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
  entry.PolicyID = *policy_id;
  entry.Show = true;
  entry.Version = "v2";
  catalogue.APIS = {entry};
  if (auto id = portal::PortalDBHandler{}.Insert(catalogue); !id) return Fail("catalogue", id.error());

  std::printf("{\"org\": \"%s\", \"policy\": \"%s\"}\n", org_id->c_str(), policy_id->c_str());
  return 0;
}
