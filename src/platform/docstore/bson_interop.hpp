#pragma once
// Conversion between our documents and libbson's bson_t, for the engines inside this folder.
// Only files of src/platform/docstore include this header.
#include <bson/bson.h>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

void AppendDocument(bson_t* out, const Document& doc);
void AppendValue(bson_t* out, std::string_view key, const Value& value);
// An initialised bson_t holding the document; the caller destroys it.
void ToBson(const Document& doc, bson_t* out);
Result<Document> FromBson(const bson_t* b);
Result<Value> ValueFromIter(const bson_iter_t* it);

// RAII holder for a bson_t built from a document.
class BsonHolder {
 public:
  BsonHolder() { bson_init(&b_); }
  explicit BsonHolder(const Document& doc) { ToBson(doc, &b_); }
  ~BsonHolder() { bson_destroy(&b_); }
  BsonHolder(const BsonHolder&) = delete;
  BsonHolder& operator=(const BsonHolder&) = delete;
  bson_t* get() { return &b_; }
  const bson_t* get() const { return &b_; }

 private:
  bson_t b_;
};

}  // namespace orv::platform::docstore
