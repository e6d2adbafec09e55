/*
 * Splits dotted paths and follows them through documents. LookupPath returns a pointer into the
 * document, valid only as long as the value it points to, and takes numeric parts as array
 * positions. ResolveFieldPath returns a copy and maps over arrays instead.
 */
#include "platform/docstore/query/path.hpp"

namespace orv::platform::docstore {

// The result is never empty: "" gives one empty part and "a." gives "a" and "". The lookups below
// rely on that when they read parts[0].
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      break;
    }
    parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool IsArrayIndex(std::string_view part, std::size_t* index) {
  // Nine digits at most keep n from overflowing; longer parts are treated as names.
  if (part.empty() || part.size() > 9) return false;
  std::size_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  // "0" is a position but "01" is not.
  if (part.size() > 1 && part[0] == '0') return false;
  if (index) *index = n;
  return true;
}

const Value* LookupPath(const Document& doc, const std::vector<std::string>& parts) {
  const Value* v = doc.Get(parts[0]);
  for (std::size_t i = 1; v && i < parts.size(); ++i) {
    if (v->IsDocument()) {
      v = v->AsDocument().Get(parts[i]);
    } else if (v->IsArray()) {
      std::size_t index = 0;
      if (!IsArrayIndex(parts[i], &index) || index >= v->AsArray().size()) return nullptr;
      v = &v->AsArray()[index];
    } else {
      return nullptr;
    }
  }
  return v;
}

namespace {

std::optional<Value> ResolveIn(const Value& v, const std::vector<std::string>& parts,
                               std::size_t i) {
  if (i == parts.size()) return v;
  if (v.IsDocument()) {
    const Value* next = v.AsDocument().Get(parts[i]);
    if (!next) return std::nullopt;
    return ResolveIn(*next, parts, i + 1);
  }
  if (v.IsArray()) {
    // "$a.b" over an array of documents gives the array of their "b" members.
    Array out;
    // Scalars and documents lacking the member are skipped, so [{b: 1}, 5, {b: 3}] gives [1, 3]
    // for "b". An array uses up no path part, hence the unchanged i, and with no hits the result
    // is an empty array, not a missing value.
    for (const auto& e : v.AsArray()) {
      if (!e.IsDocument() && !e.IsArray()) continue;
      auto r = ResolveIn(e, parts, i);
      if (r) out.push_back(std::move(*r));
    }
    return Value(std::move(out));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> ResolveFieldPath(const Document& doc, const std::vector<std::string>& parts) {
  const Value* first = doc.Get(parts[0]);
  if (!first) return std::nullopt;
  return ResolveIn(*first, parts, 1);
}

}  // namespace orv::platform::docstore
