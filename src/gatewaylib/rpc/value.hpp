#pragma once
// A value as the RPC link's record codec carries it: nil, a boolean, a signed or unsigned
// integer, a float, a text, a list, a map of texts to values, or a record (its registered type
// name and its fields by name). Open-typed fields ("any") of the wire records hold a Value;
// typed C++ members are converted to and from it by records.hpp.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orv::gatewaylib::rpc {

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<std::string, Value>>;  // in the order sent

struct RecordValue {
  std::string type_name;  // the name the type is registered under
  std::vector<std::pair<std::string, Value>> fields;
};

struct Value {
  using Variant = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, ValueList, ValueMap, std::shared_ptr<RecordValue>>;
  Variant v;

  Value() = default;
  Value(bool b) : v(b) {}
  Value(std::int64_t i) : v(i) {}
  Value(std::uint64_t u) : v(u) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(ValueList l) : v(std::move(l)) {}
  Value(ValueMap m) : v(std::move(m)) {}
  Value(std::shared_ptr<RecordValue> r) : v(std::move(r)) {}

  bool IsNil() const { return std::holds_alternative<std::monostate>(v); }
  const bool* AsBool() const { return std::get_if<bool>(&v); }
  const std::string* AsText() const { return std::get_if<std::string>(&v); }
  const ValueList* AsList() const { return std::get_if<ValueList>(&v); }
  const RecordValue* AsRecord() const {
    auto* r = std::get_if<std::shared_ptr<RecordValue>>(&v);
    return r && *r ? r->get() : nullptr;
  }
  // A member of a record value; null when absent.
  const Value* Field(std::string_view name) const;
};

// What kind of value it is, for messages: "nil", "bool", "int", "uint", "float", "string",
// "list", "map", or the record's type name.
std::string KindName(const Value& value);

}  // namespace orv::gatewaylib::rpc
