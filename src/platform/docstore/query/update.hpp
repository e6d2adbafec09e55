#pragma once
// Update documents: compiled once, applied to each matched document. Operators: $set,
// $unset, $inc, $push and $addToSet (with $each), $pull (a value or a condition); dotted
// paths and array positions. A document without operators is a replacement.
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

class Updater {
 public:
  struct Op;

  // `allow_replacement`: a document without operators replaces the matched document.
  static Result<Updater> Compile(const Document& update, bool allow_replacement);

  bool is_replacement() const { return replacement_ != nullptr; }
  // Applies the update in place. A replacement keeps the document's _id. Fails (and leaves
  // the document in an unspecified state, so callers apply it to a copy) on type conflicts
  // and on any change of _id.
  Status Apply(Document& doc) const;

 private:
  std::shared_ptr<const std::vector<Op>> ops_;
  std::shared_ptr<const Document> replacement_;
};

// The document an upsert starts from: the equality conditions of the filter ({a: 1},
// {"b.c": {"$eq": 2}}, inside $and), with dotted paths made into sub-documents.
Document SeedFromFilter(const Document& filter);

// Sets a value at a dotted path, creating documents on the way; fails where a non-document
// value is in the way.
Status SetPath(Document& doc, const std::vector<std::string>& parts, Value value);

}  // namespace orv::platform::docstore
