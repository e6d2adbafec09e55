#pragma once
// A security policy: a named template of access rights and limits that belongs to one
// organisation. Keys and OAuth clients name policies; the gateways apply them. This server
// stores them (collection "orv_policies"), checks them before they are written, shows them to
// the web client with computed members, and answers what other parts ask of one: its
// authentication type, whether client certificates or OAuth 2 are in play, whether a
// dashboard user may see it.
//
//   Policy p;
//   if (auto st = p.GetByID(id, user.OrgID); !st) ...;   // "can't find policy with given ID: <id>"
//   if (auto owned = p.IsOwnedBy(user); !owned) ...;
//   std::string text = p.MarshalJSON();                  // names its APIs in its own rights
//
// Every computed answer looks the policy's APIs up again (by public API id, within the
// policy's organisation); an API that is no longer stored is no error anywhere.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/policy_state.hpp"
#include "dashboard/keys/session_state.hpp"
#include "dashboard/portal/stored.hpp"
#include "dashboard/users/user.hpp"
#include "gatewaylib/user/policy.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/time.hpp"
#include "platform/docstore/record_bson.hpp"

namespace orv::dashboard::apis {
struct ApiDefinition;
}

namespace orv::dashboard::keys {

using record::ObjectId;

inline constexpr std::string_view kPoliciesCollection = "orv_policies";

inline constexpr std::string_view kPerApiPartitionConflict =
    "'per_api' can be set to true only if 'quota', 'rate_limit' and 'acl' partitions are set to "
    "false";
inline constexpr std::string_view kMixedKeylessPolicy =
    "a policy cannot have both keyless APIs and authenticated APIs in its access list";
inline constexpr std::string_view kPolicyNameUsed =
    "This policy name has already been used. Enter a unique policy name";
inline constexpr std::string_view kNoPolicyApiAccess = "Do not have access to any of policy APIs";

// Which parts of a policy the keys that apply it take over.
using PolicyPartitions = gatewaylib::user::PolicyPartitions;

// The stored members of a policy and their plain JSON form: the gateway library's record,
// which gateway nodes read from the stored documents.
using PolicyFields = gatewaylib::user::Policy;

// The stored APIs of a policy by access-rights key; the APIs no longer stored are left out.
using PolicyApis = std::map<std::string, apis::ApiDefinition>;

// What the portal and the catalogue ask of a policy's APIs, found in one pass over its access
// rights (each API read once).
struct PolicyAuthFacts {
  std::string auth_type = "other";  // as Policy::GetAuthType
  bool use_certificate = false;     // an API asks for client certificates
  bool oauth_enabled = false;       // an API uses OAuth 2
};

struct Policy : PolicyFields {
  // ---- stored-document interface --------------------------------------------------------
  std::string_view GetCollection() const { return kPoliciesCollection; }
  ObjectId GetId() const { return MID; }
  void SetId(ObjectId id) { MID = id; }
  const std::string& GetOrgId() const { return OrgID; }
  void SetOrgId(std::string org_id) { OrgID = std::move(org_id); }
  void CalculateFields() {}
  // The partitions, the keyless rule, the organisation of every API named, and the name's
  // uniqueness within the organisation; the first failure wins.
  Status validate() const;

  // Loads the policy with this object id (24 hex digits), of `org_id` when that is not empty.
  // Any failure: "can't find policy with given ID: <id>".
  Status GetByID(std::string_view id, std::string_view org_id = {});

  // ---- answers about the policy's APIs ---------------------------------------------------
  PolicyApis apis() const;
  // The labels of the APIs ("basic" written "ba"; a multi-auth API gives its own types);
  // each once, null when there are none.
  static record::NullableList<std::string> GetAuthTypes(const PolicyApis& apis);
  // One label: "other" without APIs, "oauth" as soon as one API uses it.
  std::string GetAuthType() const;
  // The three answers below and GetAuthType's together.
  PolicyAuthFacts AuthFacts() const;
  bool UseCertificate() const;
  bool OAuthEnabled() const;
  // None when the user may see the policy: ownership off, no access rights, or the user owns
  // one of its APIs; else "Do not have access to any of policy APIs".
  Status IsOwnedBy(const users::User& user) const;

  // ---- state ------------------------------------------------------------------------------
  PolicyState State() const;
  // One of the three states sets both flags; any other name changes nothing.
  void SetState(std::string_view state);

  // ---- JSON ---------------------------------------------------------------------------------
  // The computed members, then the stored ones. Writes each access right's API id and name
  // into the policy's own rights first, so one policy is not encoded by two tasks at once.
  std::string MarshalJSON();
  // Reads the plain members plus "state" and "access_rights_array" (which, when not empty,
  // replaces "access_rights"); the computed members are ignored.
  Status UnmarshalJSON(std::string_view text);
  Status UnmarshalJSONValue(const record::Json& json);  // the same, from a parsed body
};

}  // namespace orv::dashboard::keys

namespace orv::record {

// A policy nested in an answer is written and read in its JSON form too.
template <>
struct JsonCodec<dashboard::keys::Policy> {
  static void Encode(std::string& out, const dashboard::keys::Policy& v);
  static Status Decode(const Json& j, dashboard::keys::Policy& v, std::string_view where);
  static bool IsEmpty(const dashboard::keys::Policy&) { return false; }
};

}  // namespace orv::record

ORV_BSON_CODEC_ELSEWHERE(orv::dashboard::keys::Policy)
