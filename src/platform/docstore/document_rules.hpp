#pragma once
// Rules every engine applies to documents it stores.
#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// The document with _id as its first member, a new ObjectId when it had none. An array or
// a regular expression cannot be an _id.
Result<Document> WithIdFirst(Document doc);

// Member names are never empty, never start with "$" and hold no "." (no path could name
// them), at any depth.
Status ValidateStoredKeys(const Document& doc);

}  // namespace orv::platform::docstore
