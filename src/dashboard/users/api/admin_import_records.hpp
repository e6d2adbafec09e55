#pragma once
// The bodies of the admin API's imports of API definitions and policies. An imported policy
// carries its access rights as the policies collection stores them ("apiname", "apiid"); the
// conversions give the records this server works with.
#include <string>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/policy.hpp"
#include "gatewaylib/user/policy.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::dashboard::users::api {

// /admin/apis/import: stored API definitions in their JSON form, ids included.
struct ApiDefinitions {
  std::vector<apis::ApiDefinition> Apis;
  int Pages = 0;
};
ORV_RECORD(ApiDefinitions, (Apis, "apis"), (Pages, "pages"));

// An access right in import form: as the policies collection stores it.
using DBAccessDefinition = gatewaylib::user::DBAccessDefinition;

// A policy in import form: the policy's own members as the policy reads them, except its
// access rights, which are in import form. Reads and writes itself (see JsonCodec below).
struct DBPolicy {
  keys::PolicyFields Fields;  // Fields.AccessRights stays unset
  record::NullableMap<DBAccessDefinition> AccessRights;

  // The policy with its access rights converted under the same keys, with no limit and no
  // allowance scope (an empty map when the import form has none).
  keys::Policy ToRegularPolicy() const;
};

// /admin/policies/import.
struct ImportDataStruct {
  std::vector<DBPolicy> Data;
  int Pages = 0;
};
ORV_RECORD(ImportDataStruct, (Data, "Data"), (Pages, "Pages"));

}  // namespace orv::dashboard::users::api

namespace orv::record {

template <>
struct JsonCodec<dashboard::users::api::DBPolicy> {
  static void Encode(std::string& out, const dashboard::users::api::DBPolicy& v);
  static Status Decode(const Json& j, dashboard::users::api::DBPolicy& v, std::string_view where);
  static bool IsEmpty(const dashboard::users::api::DBPolicy&) { return false; }
};

}  // namespace orv::record
