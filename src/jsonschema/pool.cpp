/*
 * Looks documents up by their reference text without the fragment and, on a miss, has a loader
 * from the factory fetch them. The fetched value is kept and shared, so later references into the
 * same document get the same object. A failed load stores nothing, and the next request tries
 * again.
 */
#include "jsonschema/pool.hpp"

#include "jsonschema/messages.hpp"

namespace orv::jsonschema {

Result<std::shared_ptr<const Value>> SchemaPool::GetDocument(const JsonReference& reference) {
  if (!reference.IsCanonical()) {
    return FailWith(Msg::ReferenceMustBeCanonical, {{"reference", reference.String()}});
  }
  std::string key = reference.StringWithoutFragment();
  if (auto it = documents_.find(key); it != documents_.end()) return it->second;
  if (!factory_) return Fail("no loader for " + key);
  auto loader = factory_->New(key);
  auto document = loader->LoadJson();
  if (!document) return std::unexpected(document.error());
  auto shared = std::make_shared<const Value>(std::move(*document));
  documents_.emplace(std::move(key), shared);
  return shared;
}

void SchemaPool::AddDocument(const JsonReference& reference,
                             std::shared_ptr<const Value> document) {
  // Assignment replaces a document already pooled under this key, while holders of the old pointer
  // keep theirs.
  documents_[reference.StringWithoutFragment()] = std::move(document);
}

}  // namespace orv::jsonschema
