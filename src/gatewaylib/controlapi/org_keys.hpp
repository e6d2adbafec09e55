#pragma once
// Organisation records ("/org/keys", "/org/keys/{keyName}", the path naming the organisation)
// and the policy list of a key named by its hash ("/keys/policy/{keyName}").
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

struct PolicyUpdateObj {
  std::string Policy;
  record::NullableList<std::string> ApplyPolicies;
};
ORV_RECORD(PolicyUpdateObj, (Policy, "policy"), (ApplyPolicies, "apply_policies"));

void OrgHandler(const NodeServices& services, platform::http::Request& request,
                platform::http::Response& response);
void PolicyUpdateHandler(const NodeServices& services, platform::http::Request& request,
                         platform::http::Response& response);

Answer HandleOrgAddOrUpdate(const NodeServices& services, const std::string& org_id,
                            platform::http::Request& request);
Answer HandleGetOrgDetail(const NodeServices& services, const std::string& org_id);
Answer HandleGetAllOrgKeys(const NodeServices& services, const std::string& filter);
Answer HandleDeleteOrgKey(const NodeServices& services, const std::string& org_id);
Answer HandleUpdateHashedKey(const NodeServices& services, const std::string& key_hash,
                             std::vector<std::string> policies);

// A loaded API of the organisation, or null: never an API of another organisation.
std::shared_ptr<const apidef::APIDefinition> GetSpecForOrg(const NodeServices& services,
                                                           const std::string& org_id);
// The ids of the organisation's loaded APIs (every loaded API for the empty id).
std::vector<std::string> GetApisIdsForOrg(const NodeServices& services, const std::string& org_id);

}  // namespace orv::gatewaylib::controlapi
