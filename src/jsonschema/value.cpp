#include "jsonschema/value.hpp"

#include <algorithm>

#include "lib/record/json_writer.hpp"

namespace orv::jsonschema {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = b;
  return v;
}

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

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  // Stable sort keeps repeated names in document order; the last of each run wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().first == m.first) {
      unique.back().second = std::move(m.second);
    } else {
      unique.push_back(std::move(m));
    }
  }
  v.members_ = std::move(unique);
  return v;
}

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
  if (it == members_.end() || it->first != name) return nullptr;
  return &it->second;
}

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
