#pragma once
// The "api_model" member of records whose request bodies are checked against a schema file.
// It carries nothing: its JSON form is always {} and it is never stored. Which schema file a
// body is checked against is the business of the handler that checks it.
#include <string>

#include "lib/record/json.hpp"

namespace orv::dashboard::users {

struct SchemaModel {
  bool operator==(const SchemaModel&) const = default;
};

}  // namespace orv::dashboard::users

template <>
struct orv::record::JsonCodec<orv::dashboard::users::SchemaModel> {
  static void Encode(std::string& out, const orv::dashboard::users::SchemaModel&) { out += "{}"; }
  static Status Decode(const Json&, orv::dashboard::users::SchemaModel&, std::string_view) {
    return {};
  }
  static bool IsEmpty(const orv::dashboard::users::SchemaModel&) { return false; }
};
