#pragma once
// BSON bytes of documents, as the store keeps them. Decoding checks the bytes and refuses
// element types the store does not work with, naming the type.
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

std::string EncodeBson(const Document& doc);
Result<Document> DecodeBson(std::string_view bytes);

// Decodes only the named top-level members (the others are skipped unread); used where a
// query or pipeline needs a few members of large documents.
Result<Document> DecodeBsonMembers(std::string_view bytes, const std::vector<std::string>& names);

// The named top-level members of a stored document as a document of their own, their bytes
// copied as stored and in stored order; the others are skipped unread. Where the bytes stop
// reading as members the copy ends, as the readers of BsonView stop there.
Result<std::string> KeepBsonMembers(std::string_view bytes, const std::vector<std::string>& names);

}  // namespace orv::platform::docstore
