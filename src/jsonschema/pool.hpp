#pragma once
// The documents and nodes a schema gathers while it is parsed: documents fetched for "$ref"
// targets (each fetched once per schema) and the nodes parsed for each "$ref" key (which
// also closes reference cycles).
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "jsonschema/loader.hpp"
#include "jsonschema/reference.hpp"
#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

struct SubSchema;

class SchemaPool {
 public:
  explicit SchemaPool(std::shared_ptr<const JsonLoaderFactory> factory = nullptr)
      : factory_(std::move(factory)) {}

  // The document a canonical reference names, fetched on first use.
  Result<std::shared_ptr<const Value>> GetDocument(const JsonReference& reference);
  // Pools a document under the reference's text without fragment.
  void AddDocument(const JsonReference& reference, std::shared_ptr<const Value> document);

  void SetStandaloneDocument(std::shared_ptr<const Value> document) {
    standalone_ = std::move(document);
  }
  const std::shared_ptr<const Value>& GetStandaloneDocument() const { return standalone_; }
  // Pooled documents by reference text without fragment.
  const std::map<std::string, std::shared_ptr<const Value>>& Documents() const {
    return documents_;
  }

 private:
  std::map<std::string, std::shared_ptr<const Value>> documents_;
  std::shared_ptr<const Value> standalone_;
  std::shared_ptr<const JsonLoaderFactory> factory_;
};

class SchemaReferencePool {
 public:
  SubSchema* Get(const std::string& key) const {
    auto it = documents_.find(key);
    return it == documents_.end() ? nullptr : it->second;
  }
  void Add(std::string key, SubSchema* node) { documents_.emplace(std::move(key), node); }

 private:
  std::unordered_map<std::string, SubSchema*> documents_;
};

}  // namespace orv::jsonschema
