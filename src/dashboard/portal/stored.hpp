#pragma once
// What the portal's generic store access asks of a document. A stored document names its own
// collection and carries its own id; an organisation-owned one also carries its organisation
// and a check run before it is written. A listing is a list of one kind of stored document
// read in one query.
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/object_id.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::portal {

using record::ObjectId;

// The organisation of a document that belongs to no single organisation.
inline constexpr std::string_view kIgnoreOrg = "IGNORE";

template <class T>
concept Stored = record::IsRecord<T> && requires(T& doc, const T& cdoc, ObjectId id) {
  doc.CalculateFields();
  { cdoc.GetCollection() } -> std::convertible_to<std::string_view>;
  { cdoc.GetId() } -> std::convertible_to<ObjectId>;
  doc.SetId(id);
};

template <class T>
concept SecuredStored = Stored<T> && requires(T& doc, const T& cdoc, std::string org) {
  { cdoc.GetOrgId() } -> std::convertible_to<std::string_view>;
  doc.SetOrgId(org);
  { cdoc.validate() } -> std::same_as<Status>;
};

// `Item` is the stored kind; `Items()` the list a read replaces.
template <class L>
concept FilterableListing = Stored<typename L::Item> && requires(L& list, const L& clist) {
  { clist.GetCollection() } -> std::convertible_to<std::string_view>;
  { list.Items() } -> std::same_as<std::vector<typename L::Item>&>;
};

// A document that says itself which dashboard users may read or delete it: an error (whose
// text is the refusal's message) or none.
template <class T>
concept ResourceAccess = requires(const T& doc, const users::User& user) {
  { doc.IsOwnedBy(user) } -> std::same_as<Status>;
};

// The organisation test of the portal's admin handlers: the document belongs to no single
// organisation, or to exactly the caller's.
template <SecuredStored T>
bool CheckPortalOwnership(const users::User& caller, const T& doc) {
  const std::string_view owner = doc.GetOrgId();
  return owner == kIgnoreOrg || owner == caller.OrgID;
}

}  // namespace orv::dashboard::portal
