/*
 * Stores the records a key request depends on and reads back what handling it left behind. Each
 * record is filled in memory from a few arguments and inserted at once, and its id is what links
 * it to the next: API ids go into a policy's access rights, policy ids and the developer's id into
 * a request. Afterwards a test looks at the stored developer or at the bodies the stub gateway
 * received.
 */
#pragma once
// Key-request tests: the keys fixture (embedded store, stub gateway) with stored APIs,
// policies, developers and catalogues of an organisation made in one line each.
#include <string>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "tests/support/dashboard/keys_fixture.hpp"

namespace orv::dashboard::portalkeys::testing {

using keys::testing::CannedResponse;

inline constexpr std::string_view kOrg = "5e9d9544a1dcd60001d0ed50";
// Differs from kOrg in its last digit only; for records that must belong to someone else.
inline constexpr std::string_view kOtherOrg = "5e9d9544a1dcd60001d0ed51";

class PortalKeysTest : public keys::testing::KeysTest {
 protected:
  // A stored API of the organisation; `edit` sets its authentication.
  static void StoreApiWith(const std::string& api_id,
                           const std::function<void(apis::ApiDefinition&)>& edit,
                           std::string_view org = kOrg) {
    apis::ApiDefinition api;
    api.APIDefinition.Name = "API " + api_id;
    api.APIDefinition.APIID = api_id;
    api.APIDefinition.OrgID = std::string(org);
    // Runs last, so it can also replace the name, id or organisation set above.
    edit(api);
    auto id = api.InsertWithID();
    ASSERT_TRUE(id) << id.error().message;
  }
  // A stored policy of the organisation over the APIs; its object id.
  static std::string StorePolicyFor(const std::string& name, const std::vector<std::string>& apis,
                                    std::string_view org = kOrg, bool hmac = false) {
    keys::Policy p;
    p.Name = name;
    p.OrgID = std::string(org);
    p.HMACEnabled = hmac;
    // Keyed by API id, so an id given twice still makes one entry.
    for (const auto& id : apis) p.AccessRights[id].APIID = id;
    return StorePolicy(p);
  }
  static portal::PortalDeveloper StoreDeveloper(std::string email, std::string_view org = kOrg) {
    portal::PortalDeveloper dev = portal::PortalDeveloper::New();
    dev.Email = std::move(email);
    dev.OrgId = std::string(org);
    dev.Fields["Name"] = "Ann";
    auto id = portal::PortalDBHandler{}.Insert(dev);
    // EXPECT, since a fatal ASSERT needs a function returning void; the developer is returned even
    // when the insert failed.
    EXPECT_TRUE(id) << id.error().message;
    return dev;
  }
  // Looks the developer up again by id, so a test sees what the store holds and not its own copy.
  static portal::PortalDeveloper ReadDeveloper(const portal::PortalDeveloper& dev) {
    portal::PortalDeveloper back;
    EXPECT_TRUE(back.GetById(dev.Id.Hex()));
    return back;
  }
  static void StoreCatalogue(std::vector<APIDescription> entries, std::string_view org = kOrg) {
    ApiCatalogue catalogue;
    catalogue.OrgId = std::string(org);
    catalogue.APIS = std::move(entries);
    auto id = portal::PortalDBHandler{}.Insert(catalogue);
    ASSERT_TRUE(id) << id.error().message;
  }
  // Only builds the request. The organisation comes from the developer, so the two agree.
  static KeyRequest RequestFor(const portal::PortalDeveloper& dev,
                               std::vector<std::string> policies) {
    KeyRequest r;
    r.OrgId = dev.OrgId;
    r.ByUser = dev.Id.Hex();
    r.ApplyPolicies = std::move(policies);
    r.Version = "v2";
    return r;
  }
  // The JSON bodies the gateway got on `path`, in order.
  std::vector<record::Json> BodiesOn(const std::string& method, const std::string& path) {
    std::vector<record::Json> bodies;
    for (const auto& r : gateway_.Requests()) {
      if (r.method == method && r.Path() == path) {
        // A body that is not JSON still adds a default value, so the count matches the requests
        // received.
        bodies.push_back(record::ParseJson(r.body).value_or(record::Json()));
      }
    }
    return bodies;
  }
};

}  // namespace orv::dashboard::portalkeys::testing
