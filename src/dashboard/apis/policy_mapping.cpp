// Policy references in the openid client ids: the gateways know a policy by its explicit id
// when allow_explicit_policy_id is on, the web client by its object id.
#include <optional>

#include "config/global.hpp"
#include "dashboard/apis/store_access.hpp"

namespace orv::dashboard::apis {
namespace {

// The two members of a policy the mapping needs.
struct PolicyIds {
  ObjectId MID;
  std::string ID;
};
ORV_RECORD(PolicyIds, (MID, "_id", Bson("_id")), (ID, "id"));

std::optional<PolicyIds> FindPolicy(const Document& filter) {
  auto coll = services::OpenCollection(kPoliciesCollection);
  if (!coll) return std::nullopt;
  auto doc = (*coll)->FindOne(filter, {.projection = Document{{"_id", 1}, {"id", 1}}});
  if (!doc) {
    Log().WithError(doc.error().message).Debug("Failed to retrieve object: ");
    return std::nullopt;
  }
  PolicyIds ids;
  if (!services::LoadRecord(*doc, ids)) return std::nullopt;
  return ids;
}

template <class F>
void ForEachPolicyReference(apidef::APIDefinition& def, F&& f) {
  for (auto& provider : def.OpenIDOptions.Providers) {
    for (auto& [client_id, policy] : provider.ClientIDs) f(policy);
  }
}

}  // namespace

bool ApiDefinition::HasPolicyReferences() const {
  for (const auto& provider : APIDefinition.OpenIDOptions.Providers) {
    if (!provider.ClientIDs.empty()) return true;
  }
  return false;
}

void ApiDefinition::FixPolicyRead() {
  if (!config::Global()->AllowExplicitPolicyID) return;
  const std::string org_id = APIDefinition.OrgID;
  ForEachPolicyReference(APIDefinition, [&org_id](std::string& policy) {
    // Explicit ids are unique only within an organisation.
    if (auto found = FindPolicy(Document{{"id", policy}, {"org_id", org_id}})) {
      policy = found->MID.Hex();
    }
  });
}

void ApiDefinition::FixPolicyWrite() {
  if (!config::Global()->AllowExplicitPolicyID) return;
  ForEachPolicyReference(APIDefinition, [](std::string& policy) {
    auto oid = ObjectId::FromHex(policy);
    if (!oid || !ObjectId::IsHex(policy)) {
      Log().Warning("Invalid ObjectID Found!");
      return;
    }
    if (auto found = FindPolicy(Document{{"_id", *oid}}); found && !found->ID.empty()) {
      policy = found->ID;
    }
  });
}

}  // namespace orv::dashboard::apis
