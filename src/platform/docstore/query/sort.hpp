#pragma once
// Sort orders ({"name": 1, "created": -1}) and the "en" collation.
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// A collation document as find accepts it. Only the locale matters here: "simple" (byte
// order, the default) or "en" (letters ordered alphabetically, lower case before upper case
// of the same letter).
struct Collation {
  bool english = false;
  static Result<Collation> FromDocument(const Document& spec);
};

// Compares two strings under the "en" collation.
int CompareEnglish(std::string_view a, std::string_view b);

class SortSpec {
 public:
  static Result<SortSpec> Compile(const Document& spec, Collation collation = {});
  bool empty() const { return keys_.empty(); }
  // <0 when a sorts before b.
  int Compare(const Document& a, const Document& b) const;
  void CollectFields(std::vector<std::string>& out) const;
  // Sorts stably.
  void Sort(std::vector<Document>& docs) const;
  // The values a document sorts by, and their order (<0 when `a` sorts first).
  std::vector<Value> KeyOf(const Document& doc) const;
  int CompareKeys(const std::vector<Value>& a, const std::vector<Value>& b) const;

  struct Key {
    std::vector<std::string> parts;
    int direction = 1;
  };
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
  Collation collation_;
};

}  // namespace orv::platform::docstore
