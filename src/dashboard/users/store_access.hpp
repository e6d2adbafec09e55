#pragma once
// How the users subsystem reaches its collections (the shared helpers of services/), and the
// stored form of the types its records hold.
#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/schema_model.hpp"
#include "lib/errors/error.hpp"
#include "platform/docstore/record_codec.hpp"
#include "platform/docstore/store.hpp"

namespace orv::platform::docstore {

// The schema marker is never stored.
template <>
struct BsonCodec<dashboard::users::SchemaModel> {
  static Value Encode(const dashboard::users::SchemaModel&) { return Value(); }
  static Status Decode(const Value&, dashboard::users::SchemaModel&, std::string_view) {
    return Ok();
  }
};

// A permission map is stored as the map it is.
template <>
struct BsonCodec<config::UserPermissionObject>
    : BsonCodec<std::map<config::ObjectGroup, config::PermissionLevel>> {};

}  // namespace orv::platform::docstore

namespace orv::dashboard::users {

namespace docstore = platform::docstore;

inline constexpr std::string_view kUsersCollection = "orv_analytics_users";
inline constexpr std::string_view kUserGroupsCollection = "orv_analytics_usergroups";
inline constexpr std::string_view kOrganisationsCollection = "orv_organisations";

// The store helpers every model shares (services/store_access.hpp).
using services::LoadRecord;
using services::OpenCollection;
using services::StoreFailure;

}  // namespace orv::dashboard::users
