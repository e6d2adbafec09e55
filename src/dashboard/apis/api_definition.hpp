#pragma once
// The stored API definition (collection "orv_apis"): the definition record plus the server's
// own members, its JSON forms and the views the lists and the web client read from it.
//
// In storage the definition's members are the document's own ("_id" included); in JSON the
// definition stands under "api_definition". Every write goes through EncodeForDB and every
// read through DecodeFromDB; after Add, InsertWithID and Update the record is left in its
// stored form.
//
//   ApiDefinition api;
//   if (!api.GetApiByAPIID(org_id, api_id)) ...;   // logged; the error tells why
//   api.APIDefinition.Name = "Orders";
//   if (auto saved = api.Update(); !saved) ...;
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/apis/hook_reference.hpp"
#include "dashboard/users/schema_model.hpp"
#include "dashboard/users/user.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"
#include "platform/docstore/record_bson.hpp"

namespace orv::dashboard::apis {

namespace apidef = gatewaylib::apidef;
using record::NullableList;
using record::ObjectId;

inline constexpr std::string_view kApisCollection = "orv_apis";
inline constexpr std::string_view kPoliciesCollection = "orv_policies";

// The internal event of API changes: emitted with (ApiDefinition, std::string action), the
// action "add", "update" or "delete".
inline constexpr std::string_view kApiEventName = "api_event";

// One endpoint of a version (graph form).
struct Endpoint {
  std::string Method;
  std::string Path;
  bool operator==(const Endpoint&) const = default;
};
ORV_RECORD(Endpoint, (Method, "method"), (Path, "path"));

struct Version {
  std::string Name;
  NullableList<Endpoint> Endpoints;
};
ORV_RECORD(Version, (Name, "name"), (Endpoints, "endpoints"));

struct ApiDefinition {
  ORV_COPY_MOVE_ELSEWHERE(ApiDefinition)

  users::SchemaModel ApiModel;
  apidef::APIDefinition APIDefinition;
  NullableList<HookReference> HookReferences;
  bool IsSite = false;
  int SortBy = 0;
  NullableList<ObjectId> UserGroupOwners;
  NullableList<ObjectId> UserOwners;
  // In memory only: write the graph form instead of the plain form.
  bool TransformForGraphql = false;

  // ---- views --------------------------------------------------------------------------

  // The first authentication label whose switch is on ("other" when none).
  std::string GetAuthType() const;
  // Every label whose switch is on, in a fixed order ("custom" twice with both plug-ins).
  std::vector<std::string> AvailableAuthTypes() const;
  // The words of the name that begin with "#", without it.
  std::vector<std::string> categories() const;
  // The other words, joined by one blank.
  std::string CleanName() const;
  // One entry per version, with its endpoints.
  std::vector<Version> versions() const;
  // What the ownership rule reads.
  users::ApiOwnership Ownership() const;

  // Whether `api_id` is the object id in hex or the public api id.
  bool IsKnownID(std::string_view api_id) const;
  // A new public id (32 lower-case hex digits of a random UUID), also set as api_id.
  std::string GenerateAPIID();

  // The graph form when TransformForGraphql is set, else the plain form.
  std::string MarshalJSON() const;
  void AppendJson(std::string& out) const;

  // A copy whose secrets (signing, shared and signature secrets) are masked, for logs.
  ApiDefinition RedactedForLog() const;

  // ---- the store ----------------------------------------------------------------------

  // By object id (24 hex digits) or else by api id, within the organisation when not empty.
  Status GetApiByID(std::string_view org_id, std::string_view api_id);
  // By api id, within the organisation when not empty; auth.use_certificate follows the
  // "authToken" entry of auth_configs.
  Status GetApiByAPIID(std::string_view org_id, std::string_view api_id);
  // A new object id (and with `generate_id` a new api id), then stored; the id in hex.
  Result<std::string> Add(bool generate_id);
  // Stored under the record's own ids; the object id in hex.
  Result<std::string> InsertWithID();
  // Replaces the stored document of the record's object id.
  Status Update();
  // Removes the document and the API's access rights in its organisation's policies.
  Status Delete();

  // Explicit policy ids (allow_explicit_policy_id) in openid client ids: stored form to API
  // form after reads, API form to stored form before writes. Never fail.
  void FixPolicyRead();
  void FixPolicyWrite();
  // Whether the definition names any policy (openid client ids), which the mapping reads.
  bool HasPolicyReferences() const;
};
ORV_RECORD(ApiDefinition, (ApiModel, "api_model", BsonSkip()),
           (APIDefinition, "api_definition", BsonInline()), (HookReferences, "hook_references"),
           (IsSite, "is_site"), (SortBy, "sort_by"), (UserGroupOwners, "user_group_owners"),
           (UserOwners, "user_owners"),
           (TransformForGraphql, "TransformForGraphql", JsonSkip() | BsonSkip()));

// The creation time inside an object id, RFC 3339 in the server's local zone.
std::string CreatedAt(const ObjectId& id);
// The local zone's offset from UTC (seconds) that CreatedAt(id) is written with: while it
// reads the same, so does CreatedAt(id).
std::int64_t CreatedAtOffset(const ObjectId& id);

// Sets auth.use_certificate from the "authToken" entry of auth_configs (false without one).
void SyncUseCertificate(apidef::APIDefinition& def);

}  // namespace orv::dashboard::apis

ORV_JSON_CODEC_ELSEWHERE(orv::dashboard::apis::ApiDefinition)
ORV_BSON_CODEC_ELSEWHERE(orv::dashboard::apis::ApiDefinition)
ORV_BSON_CODEC_ELSEWHERE(orv::gatewaylib::apidef::APIDefinition)
