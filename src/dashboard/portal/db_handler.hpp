#pragma once
// PortalDBHandler: the one access object through which portal documents (and stored
// policies) are read and written. It holds no state; every operation works on its own
// snapshot of the process-wide store session. It never validates a document, computes
// derived fields or sets an organisation: callers do that, and scope their reads by putting
// "org_id" in the search conditions. Update and Delete select by id alone.
//
//   PortalDeveloper dev = PortalDeveloper::New();
//   auto id = PortalDBHandler{}.Insert(dev);                 // new id, as 24 hex digits
//   auto st = PortalDBHandler{}.GetOneBySearchParam({{"email", "a@b.c"}}, dev);
//
// Failures come back unchanged (a missing document is the store's not-found error, see
// docstore::IsNotFound); write failures are logged at error level, read failures at debug.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/stored.hpp"
#include "dashboard/users/store_access.hpp"
#include "lib/errors/error.hpp"
#include "platform/docstore/record_codec.hpp"
#include "platform/docstore/value.hpp"

namespace orv::dashboard::portal {

namespace docstore = platform::docstore;

// A store query given as a document: field name to value or to an operator document.
using SearchParams = docstore::Document;

// Where stored security policies live.
inline constexpr std::string_view kPoliciesCollection = "orv_policies";

// The answer of GetById for an id that is not 24 hexadecimal digits.
inline constexpr std::string_view kInvalidObjectId = "Invalid Object ID";

namespace detail {

Status InsertStored(std::string_view collection, docstore::Document doc, std::string_view failure);
Status ReplaceStored(std::string_view collection, const ObjectId& id, docstore::Document doc);
Status DeleteStored(std::string_view collection, const ObjectId& id);
Result<docstore::Document> FindOneStored(std::string_view collection, const SearchParams& search);
// `limit` 0: no limit.
Result<std::vector<docstore::Document>> FindStored(std::string_view collection,
                                                   const SearchParams& search,
                                                   std::string_view sort, std::int64_t skip = 0,
                                                   std::int64_t limit = 0);
Result<std::int64_t> CountStored(std::string_view collection, const SearchParams& search);
// The _id condition for a 24-hex id of either case; the invalid-id error otherwise.
Result<SearchParams> IdCondition(std::string_view id);
void LogRetrieveFailure(const Error& error);

template <class T>
Result<std::vector<T>> DecodeAll(const std::vector<docstore::Document>& docs) {
  std::vector<T> out;
  out.reserve(docs.size());
  for (const auto& doc : docs) {
    T item{};
    if (auto st = services::LoadRecord(doc, item); !st) return std::unexpected(st.error());
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace detail

class PortalDBHandler {
 public:
  // Gives the document a new id (replacing any it had) and stores it; the new id as hex.
  template <Stored T>
  Result<std::string> Insert(T& doc) const {
    doc.SetId(ObjectId::New());
    auto st = detail::InsertStored(doc.GetCollection(), docstore::ToDocument(doc),
                                   "Insert failed for object: ");
    if (!st) return std::unexpected(st.error());
    return ObjectId(doc.GetId()).Hex();
  }

  // Stores the document with the id it carries; the store assigns one when it has none, and
  // the answer is then empty.
  template <Stored T>
  Result<std::string> Import(T& doc) const {
    auto st = detail::InsertStored(doc.GetCollection(), docstore::ToDocument(doc),
                                   "Import failed for object: ");
    if (!st) return std::unexpected(st.error());
    return ObjectId(doc.GetId()).Hex();
  }

  // Replaces the whole stored document of the document's id; no such document is an error.
  template <Stored T>
  Status Update(const T& doc) const {
    return detail::ReplaceStored(doc.GetCollection(), doc.GetId(), docstore::ToDocument(doc));
  }

  // Removes the stored document of the document's id; no such document is an error.
  template <Stored T>
  Status Delete(const T& doc) const {
    return detail::DeleteStored(doc.GetCollection(), doc.GetId());
  }

  template <Stored T>
  Status GetById(std::string_view id, T& into) const {
    auto cond = detail::IdCondition(id);
    if (!cond) return std::unexpected(cond.error());
    auto st = GetOneBySearchParam(*cond, into);
    if (!st) detail::LogRetrieveFailure(st.error());
    return st;
  }

  // The first matching document replaces `into`; on any failure `into` is left as it was.
  template <Stored T>
  Status GetOneBySearchParam(const SearchParams& search, T& into) const {
    auto doc = detail::FindOneStored(into.GetCollection(), search);
    if (!doc) return std::unexpected(doc.error());
    return services::LoadRecord(*doc, into);
  }

  // Every matching document replaces the listing's contents, ordered by `sort` when given (a
  // field name; descending when it starts with "-"). No paging.
  template <FilterableListing L>
  Status GetListBySearchParam(const SearchParams& search, L& list,
                              std::string_view sort = {}) const {
    auto docs = detail::FindStored(list.GetCollection(), search, sort);
    if (!docs) return std::unexpected(docs.error());
    auto items = detail::DecodeAll<typename L::Item>(*docs);
    if (!items) return std::unexpected(items.error());
    list.Items() = std::move(*items);
    return Ok();
  }

  // One page of GetListBySearchParam: at most `limit` (above 0) documents from `skip` on, in
  // the same order.
  template <FilterableListing L>
  Status GetListPageBySearchParam(const SearchParams& search, L& list, std::string_view sort,
                                  std::int64_t skip, std::int64_t limit) const {
    auto docs = detail::FindStored(list.GetCollection(), search, sort, skip, limit);
    if (!docs) return std::unexpected(docs.error());
    auto items = detail::DecodeAll<typename L::Item>(*docs);
    if (!items) return std::unexpected(items.error());
    list.Items() = std::move(*items);
    return Ok();
  }

  // How many documents of the collection match.
  Result<std::int64_t> CountBySearchParam(std::string_view collection,
                                          const SearchParams& search) const {
    return detail::CountStored(collection, search);
  }

  // The matching stored policies, decoded into any list of records, in store order: the
  // sort key is accepted for the callers' sake and not applied.
  template <record::IsRecord R>
  Status GetLivePolicies(const SearchParams& search, std::vector<R>& into,
                         std::string_view /*sort*/ = {}) const {
    auto docs = detail::FindStored(kPoliciesCollection, search, {});
    if (!docs) return std::unexpected(docs.error());
    auto items = detail::DecodeAll<R>(*docs);
    if (!items) return std::unexpected(items.error());
    into = std::move(*items);
    return Ok();
  }
  // The matching stored policies as the store holds them.
  Status GetLivePolicies(const SearchParams& search, std::vector<docstore::Document>& into) const {
    auto docs = detail::FindStored(kPoliciesCollection, search, {});
    if (!docs) return std::unexpected(docs.error());
    into = std::move(*docs);
    return Ok();
  }
};

}  // namespace orv::dashboard::portal
