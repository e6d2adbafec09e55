/*
 * Orders documents by one or more dotted paths, optionally with English string rules.
 * SortSpec::Compile turns the spec into keys with a direction, and SortValue picks the one value a
 * document contributes for a key. Compare does this for two documents on the spot, while Sort
 * extracts the values first with KeyOf and orders them with CompareKeys. Both routes compare
 * through CompareCollated, so they agree.
 */
#include "platform/docstore/query/sort.hpp"

#include <algorithm>

#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

Result<Collation> Collation::FromDocument(const Document& spec) {
  Collation c;
  const Value* locale = spec.Get("locale");
  if (!locale || !locale->IsString()) {
    return Fail("BSON field 'locale' is missing but a required field", ErrorKind::kInvalidArgument);
  }
  // Regional forms such as "en_US" are treated the same as "en".
  if (locale->AsString() == "en" || locale->AsString().starts_with("en_")) {
    c.english = true;
  } else if (locale->AsString() != "simple") {
    return Fail("unsupported collation locale: " + locale->AsString(), ErrorKind::kInvalidArgument);
  }
  // Options other than locale are refused rather than ignored, so a caller never gets an order
  // that differs silently from the one requested.
  for (const auto& f : spec) {
    if (f.key != "locale")
      return Fail("unsupported collation option: " + f.key, ErrorKind::kInvalidArgument);
  }
  return c;
}

namespace {

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Primary weight: punctuation and symbols, then digits, then letters (case folded).
int PrimaryClass(unsigned char c) {
  if (c >= '0' && c <= '9') return 1;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) return 2;
  return 0;
}

}  // namespace

// The first pass compares class, then folded letter; length decides next, and case comes last. So
// "a1" sorts before "ab" by class, "a" before "B" by letter, and "Ab" before "abc" by length.
int CompareEnglish(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    int cx = PrimaryClass(x), cy = PrimaryClass(y);
    if (cx != cy) return cx < cy ? -1 : 1;
    unsigned char fx = Fold(x), fy = Fold(y);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Same letters: lower case first.
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes that still differ here are the two cases of one ASCII letter. Lower case has the
    // higher code ('a' is 97, 'A' is 65), hence the reversed test.
    if (a[i] != b[i]) return a[i] > b[i] ? -1 : 1;
  }
  return 0;
}

Result<SortSpec> SortSpec::Compile(const Document& spec, Collation collation) {
  SortSpec s;
  s.collation_ = collation;
  for (const auto& f : spec) {
    Key k;
    // The test is on the numeric value, so 1.0 is accepted as well as 1.
    if (!f.value.IsNumber() || (f.value.AsDouble() != 1 && f.value.AsDouble() != -1)) {
      return Fail("$sort key ordering must be 1 (for ascending) or -1 (for descending)",
                  ErrorKind::kInvalidArgument);
    }
    k.direction = f.value.AsDouble() > 0 ? 1 : -1;
    k.parts = SplitPath(f.key);
    s.keys_.push_back(std::move(k));
  }
  return s;
}

namespace {

// The value a document sorts by: missing is null; an array sorts by its smallest element
// ascending and its largest descending.
Value SortValue(const Document& doc, const SortSpec::Key& key,
                int (*cmp)(const Value&, const Value&, bool), bool english) {
  std::optional<Value> best;
  VisitQueryPathInDoc(doc, key.parts, 0, false, [&](const Value* v) {
    auto consider = [&](const Value& x) {
      if (!best) {
        best = x;
        return;
      }
      int c = cmp(x, *best, english);
      if ((key.direction > 0 && c < 0) || (key.direction < 0 && c > 0)) best = x;
    };
    if (!v) {
      consider(Value());
    } else if (v->IsArray()) {
      if (v->AsArray().empty()) consider(Value());  // an empty array sorts like undefined
      // Elements are considered one level deep. For [3, 1, 2] the key is 1 ascending and 3
      // descending.
      for (const auto& e : v->AsArray()) consider(e);
    } else {
      consider(*v);
    }
    return false;
  });
  return best ? *best : Value();
}

int CompareCollated(const Value& a, const Value& b, bool english) {
  // The collation applies when both values are strings themselves; any other pair, including
  // documents that contain strings, uses the plain value order.
  if (english && a.IsString() && b.IsString()) return CompareEnglish(a.AsString(), b.AsString());
  return docstore::Compare(a, b);
}

}  // namespace

int SortSpec::Compare(const Document& a, const Document& b) const {
  for (const auto& k : keys_) {
    Value va = SortValue(a, k, CompareCollated, collation_.english);
    Value vb = SortValue(b, k, CompareCollated, collation_.english);
    int c = CompareCollated(va, vb, collation_.english);
    // The first key that differs decides, and a direction of -1 flips its sign.
    if (c) return c * k.direction;
  }
  return 0;
}

void SortSpec::CollectFields(std::vector<std::string>& out) const {
  // Gives the top-level member, so "meta.owner" adds "meta"; names are not deduplicated.
  for (const auto& k : keys_) out.push_back(k.parts[0]);
}

std::vector<Value> SortSpec::KeyOf(const Document& doc) const {
  std::vector<Value> ks;
  ks.reserve(keys_.size());
  for (const auto& k : keys_) ks.push_back(SortValue(doc, k, CompareCollated, collation_.english));
  return ks;
}

// Both vectors must come from KeyOf of this same spec, since they are indexed by key position.
int SortSpec::CompareKeys(const std::vector<Value>& a, const std::vector<Value>& b) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    int c = CompareCollated(a[i], b[i], collation_.english);
    if (c) return c * keys_[i].direction;
  }
  return 0;
}

void SortSpec::Sort(std::vector<Document>& docs) const {
  if (keys_.empty()) return;
  // Sort keys are computed once per document, not once per comparison.
  std::vector<std::pair<std::vector<Value>, std::size_t>> keyed;
  keyed.reserve(docs.size());
  // The index leads back to the document, so the sort moves keys and not whole documents.
  for (std::size_t i = 0; i < docs.size(); ++i) keyed.emplace_back(KeyOf(docs[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& x, const auto& y) { return CompareKeys(x.first, y.first) < 0; });
  std::vector<Document> out;
  out.reserve(docs.size());
  // Each index occurs once, so every document is moved exactly once.
  for (auto& k : keyed) out.push_back(std::move(docs[k.second]));
  docs = std::move(out);
}

}  // namespace orv::platform::docstore
