#pragma once
// How the users subsystem reaches its collections: one snapshot of the process-wide store per
// operation, and the stored form of the types its records hold.
#include <memory>
#include <string_view>

#include "config/config.hpp"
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

// The collection in the default database of the current store session.
Result<std::shared_ptr<docstore::Collection>> OpenCollection(std::string_view name);

// Logs nothing; hands the error to the store's reconnect rule and gives it back.
std::unexpected<Error> StoreFailure(const Error& error);

// Replaces the whole record by the stored document.
template <class T>
Status LoadRecord(const docstore::Document& doc, T& into) {
  T fresh{};
  auto st = docstore::FromDocument(doc, fresh);
  if (!st) return st;
  into = std::move(fresh);
  return Ok();
}

}  // namespace orv::dashboard::users
