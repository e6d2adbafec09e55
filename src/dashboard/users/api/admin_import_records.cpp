/*
 * Carries an imported policy from JSON to the record that is stored. Decoding splits the object in
 * two, access rights apart from the other members; encoding joins them again, and the conversion
 * turns each right into its regular form.
 */
#include "dashboard/users/api/admin_import_records.hpp"

namespace orv::dashboard::users::api {
keys::Policy DBPolicy::ToRegularPolicy() const {
  keys::Policy policy;
  static_cast<keys::PolicyFields&>(policy) = Fields;
  // Must follow the assignment above, which would overwrite the map with the unset one in Fields.
  policy.AccessRights = record::NullableMap<keys::AccessDefinition>::Empty();
  for (const auto& [key, right] : AccessRights) {
    keys::AccessDefinition regular = right.ToRegularAD();
    regular.Limit.reset();  // an imported right carries no limit
    policy.AccessRights[key] = std::move(regular);
  }
  return policy;
}

}  // namespace orv::dashboard::users::api

namespace orv::record {

using dashboard::users::api::DBPolicy;

namespace {

// Member names match as the record decoder matches them: exactly, else ignoring case.
bool IsAccessRights(const std::string& key) { return ToLowerAscii(key) == "access_rights"; }

}  // namespace

void JsonCodec<DBPolicy>::Encode(std::string& out, const DBPolicy& v) {
  Json tree = ToJsonValue(v.Fields);
  tree["access_rights"] = ToJsonValue(v.AccessRights);
  EncodeValue(out, tree);
}

Status JsonCodec<DBPolicy>::Decode(const Json& j, DBPolicy& v, std::string_view where) {
  // Null leaves v as it was and is no error.
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(TypeError(j, where, "object"));
  Json fields = Json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    // "Access_Rights" is held back too, so Fields never decodes rights in import form.
    if (!IsAccessRights(it.key())) {
      fields[it.key()] = it.value();
    } else if (auto st = DecodeValue(it.value(), v.AccessRights, "access_rights"); !st) {
      return st;
    }
  }
  return DecodeValue(fields, v.Fields, where);
}

}  // namespace orv::record
