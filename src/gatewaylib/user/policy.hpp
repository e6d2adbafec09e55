#pragma once
// A security policy: a named template of access rights and limits that belongs to one
// organisation and is applied to every key that names it. The management server stores policies
// as documents of this record (its JSON and stored names below) and hands gateway nodes the
// stored documents; a node also reads them from policy files. The server's own policy record,
// with its checks and computed JSON members, stands around this one.
#include <cstdint>
#include <optional>
#include <string>

#include "gatewaylib/user/session_state.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/object_id.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::user {

// Which parts of a policy the keys that apply it take over; with none set, all of it.
struct PolicyPartitions {
  bool Quota = false;
  bool RateLimit = false;
  bool Complexity = false;  // GraphQL query depth
  bool Acl = false;         // access rights
  bool PerAPI = false;      // limits per API, from each access right
};
ORV_RECORD(PolicyPartitions, (Quota, "quota"), (RateLimit, "rate_limit"),
           (Complexity, "complexity"), (Acl, "acl"), (PerAPI, "per_api"));

// One GraphQL access entry of a policy; it carries no members.
struct GraphAccessDefinition {};
ORV_RECORD(GraphAccessDefinition);

struct Policy {
  record::ObjectId MID;
  std::string ID;  // explicit id the gateways may know the policy by
  std::string Name;
  std::string OrgID;
  double Rate = 0;
  double Per = 0;
  std::int64_t QuotaMax = 0;
  std::int64_t QuotaRenewalRate = 0;
  double ThrottleInterval = 0;
  int ThrottleRetryLimit = 0;
  int MaxQueryDepth = 0;
  record::NullableMap<AccessDefinition> AccessRights;  // by API id
  bool HMACEnabled = false;
  bool EnableHTTPSignatureValidation = false;
  bool Active = false;
  bool IsInactive = false;
  record::Time DateCreated;  // written by the management server
  record::NullableList<std::string> Tags;
  std::int64_t KeyExpiresIn = 0;
  PolicyPartitions Partitions;
  std::string LastUpdated;  // decimal Unix seconds
  record::NullableMap<record::Json> MetaData;
  record::NullableMap<GraphAccessDefinition> GraphQL;
};
ORV_RECORD(Policy, (MID, "_id", BsonOmitEmpty()), (ID, "id", BsonOmitEmpty()), (Name, "name"),
           (OrgID, "org_id"), (Rate, "rate"), (Per, "per"), (QuotaMax, "quota_max"),
           (QuotaRenewalRate, "quota_renewal_rate"), (ThrottleInterval, "throttle_interval"),
           (ThrottleRetryLimit, "throttle_retry_limit"), (MaxQueryDepth, "max_query_depth"),
           (AccessRights, "access_rights"), (HMACEnabled, "hmac_enabled"),
           (EnableHTTPSignatureValidation, "enable_http_signature_validation", BsonSkip()),
           (Active, "active"), (IsInactive, "is_inactive"), (DateCreated, "date_created"),
           (Tags, "tags"), (KeyExpiresIn, "key_expires_in"), (Partitions, "partitions"),
           (LastUpdated, "last_updated"), (MetaData, "meta_data"),
           (GraphQL, "graphql_access_rights", BsonOmitEmpty()));

// An access right as the management server stores a policy's ("apiname", "apiid"), read by the
// nodes' policy sync and by the server's policy import.
struct DBAccessDefinition {
  std::string APIName;
  std::string APIID;
  record::NullableList<std::string> Versions;
  record::NullableList<AccessSpec> AllowedURLs;
  record::NullableList<GraphQLType> RestrictedTypes;
  std::optional<APILimit> Limit;

  AccessDefinition ToRegularAD() const {
    AccessDefinition regular;
    regular.APIName = APIName;
    regular.APIID = APIID;
    regular.Versions = Versions;
    regular.AllowedURLs = AllowedURLs;
    regular.RestrictedTypes = RestrictedTypes;
    regular.Limit = Limit;
    return regular;
  }
};
ORV_RECORD(DBAccessDefinition, (APIName, "apiname"), (APIID, "apiid"), (Versions, "versions"),
           (AllowedURLs, "allowed_urls"), (RestrictedTypes, "restricted_types"), (Limit, "limit"));

}  // namespace orv::gatewaylib::user
