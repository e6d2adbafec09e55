/*
 * Refuses member names that a path could not address and puts _id at the front of a document;
 * neither entry point calls the other, so code that needs both rules has to call both.
 */
#include "platform/docstore/document_rules.hpp"

namespace orv::platform::docstore {

namespace {

Error BadDocument(std::string m) { return Error(std::move(m), ErrorKind::kInvalidArgument); }

// Recurses together with ValidateStoredKeys: {"a": [{"$b": 1}]} is refused because the array
// element is itself a document.
Status ValidateValue(const Value& v) {
  if (v.IsDocument()) return ValidateStoredKeys(v.AsDocument());
  if (v.IsArray()) {
    for (const auto& e : v.AsArray()) {
      auto s = ValidateValue(e);
      if (!s) return s;
    }
  }
  return Ok();
}

}  // namespace

Status ValidateStoredKeys(const Document& doc) {
  for (const auto& f : doc) {
    if (f.key.empty()) return std::unexpected(BadDocument("document keys may not be empty"));
    if (f.key[0] == '$') {
      return std::unexpected(BadDocument("document keys may not start with '$': " + f.key));
    }
    if (f.key.find('.') != std::string::npos) {
      return std::unexpected(BadDocument("document keys may not contain '.': " + f.key));
    }
    auto s = ValidateValue(f.value);
    if (!s) return s;
  }
  return Ok();
}

Result<Document> WithIdFirst(Document doc) {
  const Value* id = doc.Get("_id");
  if (id && (id->IsArray() || id->type() == Type::kRegex)) {
    return std::unexpected(
        BadDocument("can't use " + std::string(TypeName(id->type())) + " for _id"));
  }
  if (id && doc.front().key == "_id") return doc;
  Document out;
  out.reserve(doc.size() + 1);
  // id points into doc, so it is copied before the loop moves members out. {"b": 1, "_id": 7}
  // becomes {"_id": 7, "b": 1}.
  out.Append("_id", id ? *id : Value(ObjectId::New()));
  for (auto& f : doc) {
    if (f.key != "_id") out.Append(std::move(f.key), std::move(f.value));
  }
  return out;
}

}  // namespace orv::platform::docstore
