/*
 * Carries out the reads and writes behind PortalDBHandler's templates on untyped documents. Each
 * store operation opens its collection, folds a failed open and a failed call into one result,
 * logs a failure and passes it through StoreFailure. Writes also raise a generation before their
 * outcome is looked at, which tells those who keep policies or portal content to read again.
 */
#include "dashboard/portal/db_handler.hpp"

#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/services/policy_generation.hpp"
#include "dashboard/services/portal_generation.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::dashboard::portal::detail {
namespace {

auto DbHandlerLog() { return orv::log::Get().WithField("prefix", "portal"); }

// Serves the debug line of a failed FindOneStored.
std::string ConditionsText(const SearchParams& search) {
  return record::DumpJson(docstore::ValueToJson(docstore::Value(search)));
}

// The collections whose documents portal pages keep between requests.
bool IsPortalContent(std::string_view collection) {
  return collection == kCatalogueCollection || collection == kPortalConfigurationsCollection ||
         collection == kMenusCollection || collection == kPagesCollection ||
         collection == kCSSCollection || collection == kDocumentationCollection;
}

// After every write attempt: whoever keeps policies, or what portal pages derive from portal
// content, must look again.
void WroteTo(std::string_view collection) {
  // What Raise returns is dropped: the answer to a write depends on the store alone.
  if (collection == kPoliciesCollection) (void)services::PolicyGeneration().Raise();
  if (IsPortalContent(collection)) (void)services::PortalGeneration().Raise();
}

}  // namespace

Status InsertStored(std::string_view collection, docstore::Document doc, std::string_view failure) {
  auto coll = services::OpenCollection(collection);
  Result<docstore::Value> id = coll ? (*coll)->InsertOne(std::move(doc))
                                    : Result<docstore::Value>(std::unexpected(coll.error()));
  // Comes before the check of `id`, since an error does not prove that the store was left
  // unchanged. A needless raise costs a fresh look; a missed one could leave stale content in use.
  WroteTo(collection);
  if (!id) {
    DbHandlerLog().Error(std::string(failure) + id.error().message);
    return services::StoreFailure(id.error());
  }
  return Ok();
}

Status ReplaceStored(std::string_view collection, const ObjectId& id, docstore::Document doc) {
  // Starts as not-found, so an invalid id is answered like a missing document, without opening the
  // collection or raising a generation.
  Result<docstore::UpdateResult> done = std::unexpected(docstore::NotFoundError());
  if (id.Valid()) {
    auto coll = services::OpenCollection(collection);
    done = coll ? (*coll)->ReplaceOne(docstore::Document{{"_id", id}}, std::move(doc))
                : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
    WroteTo(collection);
  }
  if (!done) {
    DbHandlerLog().WithError(done.error().message).Error("Update failed for object");
    return services::StoreFailure(done.error());
  }
  return Ok();
}

// An invalid id takes the same path as in ReplaceStored: not-found, logged at error level, store
// untouched.
Status DeleteStored(std::string_view collection, const ObjectId& id) {
  Result<std::int64_t> done = std::unexpected(docstore::NotFoundError());
  if (id.Valid()) {
    auto coll = services::OpenCollection(collection);
    done = coll ? (*coll)->DeleteOne(docstore::Document{{"_id", id}})
                : Result<std::int64_t>(std::unexpected(coll.error()));
    WroteTo(collection);
  }
  if (!done) {
    DbHandlerLog().Error("Delete failed: " + done.error().message);
    return services::StoreFailure(done.error());
  }
  return Ok();
}

// A search without a match comes back as an error, not as an empty document.
Result<docstore::Document> FindOneStored(std::string_view collection, const SearchParams& search) {
  auto coll = services::OpenCollection(collection);
  auto doc =
      coll ? (*coll)->FindOne(search) : Result<docstore::Document>(std::unexpected(coll.error()));
  if (!doc) {
    DbHandlerLog().Debug("Failed to retrieve object: " + doc.error().message +
                         std::string(collection) + ConditionsText(search));
    return services::StoreFailure(doc.error());
  }
  return doc;
}

Result<std::vector<docstore::Document>> FindStored(std::string_view collection,
                                                   const SearchParams& search,
                                                   std::string_view sort, std::int64_t skip,
                                                   std::int64_t limit) {
  docstore::FindOptions options;
  options.skip = skip;
  options.limit = limit;
  // Without a sort key the options carry none, and the order is the store's own.
  if (!sort.empty()) {
    DbHandlerLog().Debug("USING SORT: " + std::string(sort));
    // "-created" sorts by "created" descending (-1), "email" ascending (1). The whole text counts
    // as one field name, so a list of fields is not split.
    if (sort.starts_with('-')) {
      options.sort.Append(std::string(sort.substr(1)), std::int32_t{-1});
    } else {
      options.sort.Append(std::string(sort), std::int32_t{1});
    }
  }
  auto coll = services::OpenCollection(collection);
  auto docs = coll ? (*coll)->Find(search, options)
                   : Result<std::vector<docstore::Document>>(std::unexpected(coll.error()));
  if (!docs) {
    DbHandlerLog().Debug("Failed to retrieve list of objects: " + docs.error().message);
    return services::StoreFailure(docs.error());
  }
  return docs;
}

// Takes no skip or limit: with the same search it gives the total that FindStored's pages divide
// up.
Result<std::int64_t> CountStored(std::string_view collection, const SearchParams& search) {
  auto coll = services::OpenCollection(collection);
  auto n = coll ? (*coll)->Count(search) : Result<std::int64_t>(std::unexpected(coll.error()));
  if (!n) {
    DbHandlerLog().Debug("Failed to count objects: " + n.error().message);
    return services::StoreFailure(n.error());
  }
  return n;
}

Result<SearchParams> IdCondition(std::string_view id) {
  // Parsing comes first, so GetById answers a malformed id without a query. A good one enters the
  // condition as an ObjectId, not as text.
  auto oid = ObjectId::FromHex(id);
  if (!oid) {
    // Passed through the reconnect rule like every store error; it never matches there.
    return services::StoreFailure(Error{std::string(kInvalidObjectId)});
  }
  return SearchParams{{"_id", *oid}};
}

// GetById calls this when GetOneBySearchParam fails. FindOneStored has by then logged a failed
// lookup itself, but a document that was found and did not decode reaches the log through this
// call.
void LogRetrieveFailure(const Error& error) {
  DbHandlerLog().Debug("Failed to retrieve object: " + error.message);
}

}  // namespace orv::dashboard::portal::detail
