// The JSON form of a policy: computed members first, then the stored ones.
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"

namespace orv::dashboard::keys {
namespace {

struct PolicyComputed {
  std::string AuthType;
  record::NullableList<std::string> AuthTypes;
  std::string State;
  std::vector<AccessDefinition> AccessRightsArray;
  bool GraphqlEnabled = false;
};
ORV_RECORD(PolicyComputed, (AuthType, "auth_type"), (AuthTypes, "auth_types", NullWhenEmpty()),
           (State, "state"), (AccessRightsArray, "access_rights_array"),
           (GraphqlEnabled, "graphql_enabled"));

// What a body may carry beside the stored members.
struct PolicyInput {
  std::string State;
  std::vector<AccessDefinition> AccessRightsArray;
};
ORV_RECORD(PolicyInput, (State, "state"), (AccessRightsArray, "access_rights_array"));

}  // namespace

std::string Policy::MarshalJSON() {
  const PolicyApis found = apis();
  PolicyComputed head;
  head.AuthTypes = GetAuthTypes(found);
  head.AccessRightsArray.reserve(AccessRights.size());
  for (auto& [key, access] : AccessRights) {
    // Written into the policy itself, so the stored members encoded further down carry the same
    // ids and names. A right under key "a1" whose API is gone is named "Deleted (a1)".
    access.APIID = key;
    auto api = found.find(key);
    access.APIName = api != found.end() ? api->second.APIDefinition.Name : "Deleted (" + key + ")";
    head.AccessRightsArray.push_back(access);
  }
  for (const auto& [key, api] : found) head.GraphqlEnabled |= api.APIDefinition.GraphQL.Enabled;
  head.AuthType = GetAuthType();
  head.State = State();

  std::string out = record::ToJson(head);
  const std::string fields = record::ToJson(static_cast<const PolicyFields&>(*this));
  // Joins two objects into one: {"a":1} and {"b":2} become {"a":1,"b":2}. The first closing brace
  // turns into the comma and the second opening brace is skipped, so both objects need at least
  // one member.
  out.back() = ',';
  out.append(fields, 1);
  return out;
}

Status Policy::UnmarshalJSONValue(const record::Json& json) {
  auto decoded = record::FromJsonValue(json, static_cast<PolicyFields&>(*this));
  PolicyInput input;
  // Decoded even when the stored members failed. Errors are returned only after rights and state
  // are applied, so a failed call can leave the policy changed.
  auto extras = record::FromJsonValue(json, input);
  if (!input.AccessRightsArray.empty()) {
    auto rights = record::NullableMap<AccessDefinition>::Empty();
    // Keyed by each entry's APIID; of two entries with the same id the later one stays.
    for (auto& access : input.AccessRightsArray) rights[access.APIID] = std::move(access);
    AccessRights = std::move(rights);
  }
  // Runs after the stored members are read, so a known state name overrides the flags the body
  // gave.
  if (!input.State.empty()) SetState(input.State);
  if (!decoded) return decoded;
  return extras;
}

Status Policy::UnmarshalJSON(std::string_view text) {
  auto json = record::ParseJson(text);
  if (!json) return std::unexpected(json.error());
  return UnmarshalJSONValue(*json);
}

}  // namespace orv::dashboard::keys

namespace orv::record {

void JsonCodec<dashboard::keys::Policy>::Encode(std::string& out,
                                                const dashboard::keys::Policy& v) {
  // MarshalJSON writes into the rights, so a const policy is encoded through a copy.
  dashboard::keys::Policy copy = v;
  out += copy.MarshalJSON();
}

Status JsonCodec<dashboard::keys::Policy>::Decode(const Json& j, dashboard::keys::Policy& v,
                                                  std::string_view) {
  // A null is no error and leaves the policy as it was.
  if (j.is_null()) return {};
  return v.UnmarshalJSONValue(j);
}

}  // namespace orv::record
