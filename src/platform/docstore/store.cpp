/*
 * Builds the store's errors and write models, names indexes, and derives the fuller reads from
 * simpler ones. FindOne and FindBson go through Find, FindBsonShared and VisitBson through
 * FindBson, and the by-id reads through VisitBsonWithoutWaiting. An error from the lower call is
 * passed up as it is, so a change in one of those reads shows in the ones above it.
 */
#include "platform/docstore/store.hpp"

#include "platform/docstore/bson.hpp"

namespace orv::platform::docstore {

Error NotFoundError() { return Error(std::string(kNotFoundText), ErrorKind::kNotFound); }

Error DuplicateKeyError(std::string_view ns, std::string_view index, std::string_view key_text) {
  return Error(std::string(kDuplicateKeyText) + " collection: " + std::string(ns) +
                   " index: " + std::string(index) + " dup key: " + std::string(key_text),
               ErrorKind::kAlreadyExists);
}

Error CommandError(std::string message, std::int32_t code) {
  return Error(std::move(message), ErrorKind::kRemote, code);
}

// Errors of other kinds answer 0, so their code is not mistaken for a command's.
std::int32_t CommandErrorCode(const Error& e) { return e.Is(ErrorKind::kRemote) ? e.code : 0; }

// The fields are filled by position: kind, filter, document, upsert. An insert leaves the filter
// empty, and the deletes leave the document empty.
WriteModel WriteModel::Insert(Document doc) {
  return WriteModel{Kind::kInsert, {}, std::move(doc), false};
}
WriteModel WriteModel::UpdateOne(Document filter, Document update, bool upsert) {
  return WriteModel{Kind::kUpdateOne, std::move(filter), std::move(update), upsert};
}
WriteModel WriteModel::UpdateMany(Document filter, Document update, bool upsert) {
  return WriteModel{Kind::kUpdateMany, std::move(filter), std::move(update), upsert};
}
WriteModel WriteModel::ReplaceOne(Document filter, Document replacement, bool upsert) {
  return WriteModel{Kind::kReplaceOne, std::move(filter), std::move(replacement), upsert};
}
WriteModel WriteModel::DeleteOne(Document filter) {
  return WriteModel{Kind::kDeleteOne, std::move(filter), {}, false};
}
WriteModel WriteModel::DeleteMany(Document filter) {
  return WriteModel{Kind::kDeleteMany, std::move(filter), {}, false};
}

// Joins each member and its value with underscores, in key order, so the same members in another
// order give another name: {a: 1, b: -1} becomes a_1_b_-1.
std::string DefaultIndexName(const Document& keys) {
  std::string name;
  for (const auto& f : keys) {
    if (!name.empty()) name += "_";
    name += f.key + "_";
    if (f.value.IsString()) {
      name += f.value.AsString();
    } else if (f.value.type() == Type::kDouble) {
      double d = f.value.AsDoubleExact();
      // A whole double is written as an integer, so 1.0 and 1 give the same name; 1.5 gives
      // 1.500000.
      name += d == static_cast<double>(static_cast<std::int64_t>(d))
                  ? std::to_string(static_cast<std::int64_t>(d))
                  : std::to_string(d);
    } else {
      name += std::to_string(f.value.AsInteger());
    }
  }
  return name;
}

Status Database::CreateIndexes(const std::vector<CollectionIndex>& wanted) {
  Status first = Ok();
  for (const auto& w : wanted) {
    auto made = GetCollection(w.collection)->CreateIndex(w.spec);
    // A failure does not stop the loop: the remaining indexes are still tried, and the first error
    // is the one returned.
    if (!made && first) first = made;
  }
  return first;
}

// Drains the cursor from where it stands. An empty optional marks the end; an error drops the
// documents gathered so far.
Result<std::vector<Document>> Cursor::All() {
  std::vector<Document> out;
  while (true) {
    auto next = Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

Result<Document> Collection::FindOne(const Document& filter, const FindOptions& options) {
  FindOptions one = options;
  // Set on a copy, so the caller's other options still apply while any limit of theirs is
  // overridden.
  one.limit = 1;
  auto docs = Find(filter, one);
  if (!docs) return std::unexpected(docs.error());
  // Finding nothing is an error here, whereas Find answers it with an empty list.
  if (docs->empty()) return std::unexpected(NotFoundError());
  return std::move(docs->front());
}

Result<std::vector<std::string>> Collection::FindBson(const Document& filter,
                                                      const FindOptions& options) {
  auto docs = Find(filter, options);
  if (!docs) return std::unexpected(docs.error());
  std::vector<std::string> out;
  out.reserve(docs->size());
  for (const auto& doc : *docs) out.push_back(EncodeBson(doc));
  return out;
}

Result<std::shared_ptr<const std::vector<std::string>>> Collection::FindBsonShared(
    const Document& filter, const FindOptions& options) {
  auto docs = FindBson(filter, options);
  if (!docs) return std::unexpected(docs.error());
  return std::make_shared<const std::vector<std::string>>(std::move(*docs));
}

// The whole result is read and encoded before the first visit, so stopping early saves visits but
// no reading. A visit that answers false ends the loop, and the status is still Ok.
Status Collection::VisitBson(const Document& filter, const FindOptions& options,
                             const std::function<bool(std::string_view)>& visit) {
  auto docs = FindBson(filter, options);
  if (!docs) return std::unexpected(docs.error());
  for (const auto& doc : *docs) {
    if (!visit(doc)) break;
  }
  return Ok();
}

// Refuses every read without calling visit. The by-id reads below pass this error on unless an
// engine overrides this method.
Status Collection::VisitBsonWithoutWaiting(const Document&, const FindOptions&,
                                           const std::function<bool(std::string_view)>&) {
  return std::unexpected(ReadWouldWaitError());
}

// Tells three outcomes apart: true when the document was visited, false when the read succeeded
// but no document has the id, and an error when the read could not be done.
Result<bool> Collection::VisitBsonByIdWithoutWaiting(
    const Value& id, const std::function<void(std::string_view)>& visit) {
  bool found = false;
  auto read = VisitBsonWithoutWaiting(Document{{"_id", id}}, {.limit = 1},
                                      [&](std::string_view bytes) {
                                        found = true;
                                        visit(bytes);
                                        // One document is enough, so the visit stops here.
                                        return false;
                                      });
  if (!read) return std::unexpected(read.error());
  return found;
}

Result<std::shared_ptr<const std::vector<std::string>>>
Collection::FindBsonSharedByIdWithoutWaiting(const Value& id) {
  std::vector<std::string> docs;
  // The bytes are copied into owned strings, so the shared answer does not depend on the view
  // passed to the visit. An id that is not found gives an empty vector, not an error or a null
  // pointer.
  auto read =
      VisitBsonByIdWithoutWaiting(id, [&](std::string_view bytes) { docs.emplace_back(bytes); });
  if (!read) return std::unexpected(read.error());
  return std::make_shared<const std::vector<std::string>>(std::move(docs));
}

Error ReadWouldWaitError() { return Error("the read would wait", ErrorKind::kUnavailable); }

}  // namespace orv::platform::docstore
