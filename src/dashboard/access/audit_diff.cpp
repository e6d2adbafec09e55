/*
 * Computes the change between two JSON texts and returns it as JSON text. GetJSONDiff parses both
 * sides, settles whether they are a pair of arrays or a pair of objects, and passes the objects to
 * ObjectPatch. That function recurses where both sides hold an object and asks SameValue about
 * arrays and plain values. No state outlives a call, and a text that does not parse or has the
 * wrong shape ends in an error result.
 */
#include "dashboard/access/audit_diff.hpp"

#include "lib/record/json.hpp"

namespace orv::dashboard::access {
namespace {

using record::Json;

enum class Kind { Null, Bool, Number, String, Array, Object };

// Integers and fractions share one kind, so going from 1 to 1.0 is no change of type.
Kind KindOf(const Json& j) {
  if (j.is_null()) return Kind::Null;
  if (j.is_boolean()) return Kind::Bool;
  if (j.is_number()) return Kind::Number;
  if (j.is_string()) return Kind::String;
  if (j.is_array()) return Kind::Array;
  return Kind::Object;
}

// Equality as the patch sees it: numbers compare as 64-bit floating-point values.
bool SameValue(const Json& a, const Json& b) {
  Kind k = KindOf(a);
  if (k != KindOf(b)) return false;
  switch (k) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.get<bool>() == b.get<bool>();
    case Kind::Number:
      return a.get<double>() == b.get<double>();
    case Kind::String:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Kind::Array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameValue(a[i], b[i])) return false;
      }
      return true;
    }
    case Kind::Object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        // Names are unique within an object, so equal sizes and a match for each name of `a` mean
        // equal sets of names.
        auto other = b.find(it.key());
        if (other == b.end() || !SameValue(it.value(), *other)) return false;
      }
      return true;
    }
  }
  return false;
}

Json ObjectPatch(const Json& o, const Json& n) {
  Json patch = Json::object();
  for (auto it = n.begin(); it != n.end(); ++it) {
    auto before = o.find(it.key());
    const Json& after = it.value();
    if (before == o.end() || KindOf(*before) != KindOf(after)) {
      patch[it.key()] = after;
      continue;
    }
    switch (KindOf(after)) {
      case Kind::Object: {
        Json inner = ObjectPatch(*before, after);
        // An empty inner patch means the nested objects are equal; storing it would report a
        // change where there is none.
        if (!inner.empty()) patch[it.key()] = std::move(inner);
        break;
      }
      case Kind::Null:
        break;
      default:
        // A merge patch cannot address array elements, so [1,2] against [1,3] puts the whole [1,3]
        // in the patch.
        if (!SameValue(*before, after)) patch[it.key()] = after;
    }
  }
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!n.contains(it.key())) patch[it.key()] = nullptr;
  }
  return patch;
}

Result<Json> Parse(std::string_view text) {
  auto parsed = record::ParseJson(text);
  if (!parsed) return Fail("Invalid JSON Document");
  return std::move(*parsed);
}

}  // namespace

Result<std::string> GetJSONDiff(std::string_view old_json, std::string_view new_json) {
  auto o = Parse(old_json);
  if (!o) return std::unexpected(o.error());
  auto n = Parse(new_json);
  if (!n) return std::unexpected(n.error());

  if (o->is_array() && n->is_array()) {
    if (o->size() != n->size()) return Fail("Invalid JSON Document");
    Json out = Json::array();
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (!(*o)[i].is_object() || !(*n)[i].is_object()) return Fail("Invalid JSON Document");
      // Empty patches stay in the list so that position i still refers to element i.
      out.push_back(ObjectPatch((*o)[i], (*n)[i]));
    }
    return record::ToJson(out);
  }
  if (o->is_array() || n->is_array()) return Fail("Mismatched JSON Documents");
  const Json empty = Json::object();
  for (const Json* doc : {&*o, &*n}) {
    if (!doc->is_object() && !doc->is_null()) return Fail("Invalid JSON Document");
  }
  // Treating null as {} makes a creation list the whole new object and a deletion set each old
  // member to null.
  return record::ToJson(ObjectPatch(o->is_null() ? empty : *o, n->is_null() ? empty : *n));
}

}  // namespace orv::dashboard::access
