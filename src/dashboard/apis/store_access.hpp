#pragma once
// What the model's files share: the logger and the reads of "orv_apis".
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/apis/decoded_finds.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/store_access.hpp"  // the stored form of the schema marker
#include "lib/log/logger.hpp"
#include "platform/docstore/record_bson.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::apis {

namespace docstore = platform::docstore;
using docstore::Document;
using docstore::Value;

inline auto Log() { return orv::log::Get().WithField("prefix", "apis"); }

// Each of `docs` (stored bytes, or documents the store made) read into a fresh record of T,
// in place.
template <class T, class Stored>
Result<std::vector<T>> RecordsOf(const std::vector<Stored>& docs) {
  std::vector<T> out(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    Status st;
    if constexpr (std::is_same_v<Stored, Document>) {
      st = docstore::FromDocument(docs[i], out[i]);
    } else {
      st = docstore::FromBsonBytes(docs[i], out[i]);
    }
    if (!st) return std::unexpected(st.error());
  }
  return out;
}

template <class T>
Result<std::shared_ptr<const std::vector<T>>> FindStoredShared(
    const Document& filter, const docstore::FindOptions& options = {});

// Every matching document of "orv_apis", read into a record of T as stored (no decoding).
// Without a projection, or with the one of T's own members, the stored bytes are read
// straight into the records (of a large definition only the members T has); a projection
// that leaves out some of T's members is applied by the store. The members of lists (T's own
// members named by the projection, not whole definitions) come from the store's kept finds
// while the collection is unchanged (Collection::FindBsonShared), and so do the records
// decoded from them (DecodedFinds), copied here: FindStoredShared hands them out without a copy.
template <class T>
Result<std::vector<T>> FindStored(const Document& filter,
                                  const docstore::FindOptions& options = {}) {
  static const Document kOwnMembers = docstore::StoredMembersOf<T>();
  if (options.projection == kOwnMembers) {
    auto shared = FindStoredShared<T>(filter, options);
    if (!shared) return std::unexpected(shared.error());
    return **shared;
  }
  auto coll = services::OpenCollection(kApisCollection);
  if (!coll) return std::unexpected(coll.error());
  if (options.projection.empty()) {
    auto read = (*coll)->FindBson(filter, options);
    if (!read) return std::unexpected(read.error());
    return RecordsOf<T>(*read);
  }
  auto docs = (*coll)->Find(filter, options);
  if (!docs) return std::unexpected(docs.error());
  return RecordsOf<T>(*docs);
}

// FindStored's records, shared rather than copied: with the projection of T's own members,
// those decoded from the store's kept finds are the ones kept (DecodedFinds), and records
// decoded for the first time are kept (without a copy) once the same kept documents are
// decoded a second time; other reads are FindStored's.
template <class T>
Result<std::shared_ptr<const std::vector<T>>> FindStoredShared(
    const Document& filter, const docstore::FindOptions& options) {
  static const Document kOwnMembers = docstore::StoredMembersOf<T>();
  if (options.projection != kOwnMembers) {
    auto fresh = FindStored<T>(filter, options);
    if (!fresh) return std::unexpected(fresh.error());
    return std::make_shared<const std::vector<T>>(std::move(*fresh));
  }
  auto coll = services::OpenCollection(kApisCollection);
  if (!coll) return std::unexpected(coll.error());
  static DecodedFinds<T> decoded;
  auto kept = (*coll)->FindBsonShared(filter, options);
  if (!kept) return std::unexpected(kept.error());
  if (auto records = decoded.Find(*kept)) return records;
  auto out = RecordsOf<T>(**kept);
  if (!out) return std::unexpected(out.error());
  auto records = std::make_shared<const std::vector<T>>(std::move(*out));
  if (decoded.SeenBefore(*kept)) decoded.Keep(*kept, records);
  return records;
}

// Every matching document, read into definitions as stored (no decoding).
inline Result<std::vector<ApiDefinition>> FindApis(const Document& filter,
                                                   const docstore::FindOptions& options = {}) {
  return FindStored<ApiDefinition>(filter, options);
}

// Reads, then turns each into its API form (policy references, then the codec).
void ToApiForm(std::vector<ApiDefinition>& apis);

// The stored bytes of the definition GetApiByID reads, handed to `read` while the store reads
// them (valid only during the call); failures are logged as GetApiByID logs them.
Status VisitStoredByID(std::string_view org_id, std::string_view api_id,
                       const std::function<void(std::string_view)>& read);
// For a caller that must not wait, to tell whether the definition VisitStoredByID reads is
// still one it read before: the stored bytes to compare, read without waiting; null when none
// was read, and nothing is logged. For an object id that is the document with that id,
// whatever its organisation (bytes equal to those of a document VisitStoredByID found are that
// document, which it finds still), as the store keeps it
// (Collection::FindBsonSharedByIdWithoutWaiting: unchanged bytes may come as the same string
// again). For an api id it is the definition VisitStoredByID reads
// (Collection::VisitBsonWithoutWaiting), read anew.
std::shared_ptr<const std::string> StoredToCompareWithoutWaiting(std::string_view org_id,
                                                                 std::string_view api_id);
// Stored bytes read into a fresh record put in `into`, then turned into its API form as
// GetApiByID leaves it (the failure logged as it logs it). True when that form comes from the
// bytes alone: no policy reference to map, no stored key kept as it was.
Result<bool> LoadApiForm(std::string_view org_id, std::string_view api_id, std::string_view stored,
                         ApiDefinition& into);

}  // namespace orv::dashboard::apis
