#pragma once
// Dotted member paths ("latency.total", "tags.0") over documents.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

std::vector<std::string> SplitPath(std::string_view path);
// A path component that names an array position ("0", "12").
bool IsArrayIndex(std::string_view part, std::size_t* index = nullptr);

// The value at a path without array traversal: each component must name a member of a
// document (or a position of an array); nullopt when something on the way is missing.
const Value* LookupPath(const Document& doc, const std::vector<std::string>& parts);

// The value an aggregation field path ("$a.b") gives: arrays on the way are traversed
// and the results collected into an array; nullopt when missing.
std::optional<Value> ResolveFieldPath(const Document& doc, const std::vector<std::string>& parts);

// Calls f(const Value*) for every value a query path reaches (nullptr where the path is
// missing), traversing arrays on the way as queries do. When expand_leaf is set, an array at
// the end of the path is visited itself and then element by element.
template <class F>
bool VisitQueryPath(const Value& current, const std::vector<std::string>& parts, std::size_t i,
                    bool expand_leaf, F&& f);

template <class F>
bool VisitQueryPathInDoc(const Document& doc, const std::vector<std::string>& parts, std::size_t i,
                         bool expand_leaf, F&& f) {
  const Value* v = doc.Get(parts[i]);
  if (!v) return f(static_cast<const Value*>(nullptr));
  return VisitQueryPath(*v, parts, i + 1, expand_leaf, f);
}

// Returns true as soon as f returns true (an "any" search).
template <class F>
bool VisitQueryPath(const Value& current, const std::vector<std::string>& parts, std::size_t i,
                    bool expand_leaf, F&& f) {
  if (i == parts.size()) {
    if (f(&current)) return true;
    if (expand_leaf && current.IsArray()) {
      for (const auto& e : current.AsArray()) {
        if (f(&e)) return true;
      }
    }
    return false;
  }
  if (current.IsDocument())
    return VisitQueryPathInDoc(current.AsDocument(), parts, i, expand_leaf, f);
  if (current.IsArray()) {
    const auto& arr = current.AsArray();
    std::size_t index = 0;
    if (IsArrayIndex(parts[i], &index)) {
      if (index < arr.size() && VisitQueryPath(arr[index], parts, i + 1, expand_leaf, f))
        return true;
    }
    bool any_doc = false;
    for (const auto& e : arr) {
      if (!e.IsDocument()) continue;
      any_doc = true;
      if (VisitQueryPathInDoc(e.AsDocument(), parts, i, expand_leaf, f)) return true;
    }
    if (!any_doc && !IsArrayIndex(parts[i])) return f(static_cast<const Value*>(nullptr));
    return false;
  }
  return f(static_cast<const Value*>(nullptr));
}

}  // namespace orv::platform::docstore
