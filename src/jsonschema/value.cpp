/*
 * Builds decoded JSON values, looks up object members and writes values back as canonical text.
 * The factories set the kind and fill just the field that belongs to it. Object sorts its members
 * and removes repeated names, and both Find and AppendCanonicalText depend on that order without
 * checking it.
 */
#include "jsonschema/value.hpp"

#include <algorithm>
#include <cstdint>

#include "lib/record/json_writer.hpp"

namespace orv::jsonschema {

Value::Value(const Value&) = default;
// Being noexcept lets a growing vector move its values instead of copying whole trees. The source
// keeps its old kind but loses its items and members.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = b;
  return v;
}

// The literal is stored without any check, so it must already be a valid JSON number.
Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) { return Object(members.begin(), members.end()); }

// Leaves the range's members moved from, so the caller may only destroy or reassign them.
Value Value::Object(std::vector<Member>::iterator first, std::vector<Member>::iterator last) {
  Value v;
  v.kind_ = Kind::Object;
  auto n = static_cast<std::size_t>(last - first);
  v.members_.reserve(n);
  bool sorted = true;
  // The strict comparison also fails on equal neighbours, so repeated names take the slower path
  // that removes them.
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = first[i - 1].first < first[i].first;
  if (sorted) {
    v.members_.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    return v;
  }
  // Sort positions rather than members (which are large to move); among repeated names the
  // one given last wins.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Stability keeps equal names in their given order, which puts the last one given at the end of
  // its group.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return first[a].first < first[b].first;
  });
  for (std::size_t i = 0; i < n; ++i) {
    // For b=1, a=2, b=3 the order is 1, 0, 2; position 0 is skipped as position 2 has the same
    // name, leaving a=2, b=3. The comparison looks only ahead, at members not yet moved.
    if (i + 1 < n && first[order[i]].first == first[order[i + 1]].first) continue;
    v.members_.push_back(std::move(first[order[i]]));
  }
  return v;
}

// The pointer leads into this value and is valid only until the value is changed or destroyed.
const Value* Value::Find(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  if (members_.size() <= 8) {
    for (const auto& m : members_) {
      if (m.first == name) return &m.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), name,
                             [](const Member& m, std::string_view n) { return m.first < n; });
  // lower_bound may stop at a greater name, so the name found must still be compared.
  if (it == members_.end() || it->first != name) return nullptr;
  return &it->second;
}

// Adds to what out already holds, and recurses once per nesting level.
void AppendCanonicalText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Boolean:
      out += v.AsBool() ? "true" : "false";
      break;
    case Kind::Number:
      out += v.Text();
      break;
    case Kind::String:
      record::AppendJsonString(out, v.Text());
      break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.Items()) {
        if (!first) out.push_back(',');
        first = false;
        AppendCanonicalText(out, item);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : v.Members()) {
        if (!first) out.push_back(',');
        first = false;
        record::AppendJsonString(out, name);
        out.push_back(':');
        AppendCanonicalText(out, member);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string CanonicalText(const Value& v) {
  std::string out;
  AppendCanonicalText(out, v);
  return out;
}

// Integers are "number" here too, since Kind doesn't tell them apart.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "null";
}

}  // namespace orv::jsonschema
