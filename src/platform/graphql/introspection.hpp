#pragma once
// The values behind the standard introspection types (__Schema, __Type, __Field, ...): a
// reference into the schema, and the answer of each of their fields.
#include <string_view>
#include <vector>

#include "platform/graphql/json.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::platform::graphql {

struct IntrospectionRef {
  enum class Kind { kSchema, kType, kField, kInputValue, kEnumValue, kDirective };
  Kind kind = Kind::kSchema;
  const TypeDef* type = nullptr;            // kType of a named type
  TypeRefPtr wrapper;                       // kType of a list or non-null wrapper
  const FieldDef* field = nullptr;          // kField
  const InputValueDef* input = nullptr;     // kInputValue
  const EnumValueDef* enum_value = nullptr; // kEnumValue
  const DirectiveDef* directive = nullptr;  // kDirective
  // The __typename of the value: "__Schema", "__Type", ...
  std::string_view TypeName() const;
};

// A value during execution: plain JSON, an introspection object, or a list of values.
struct ExecValue {
  enum class Kind { kJson, kIntrospection, kList };
  Kind kind = Kind::kJson;
  Json json;
  IntrospectionRef ref;
  std::vector<ExecValue> items;

  static ExecValue Of(Json j) {
    ExecValue v;
    v.json = std::move(j);
    return v;
  }
  static ExecValue Of(IntrospectionRef r) {
    ExecValue v;
    v.kind = Kind::kIntrospection;
    v.ref = std::move(r);
    return v;
  }
};

IntrospectionRef TypeRefValue(const Schema& schema, const TypeRefPtr& type);

// The field `name` of an introspection object; `arguments` are the coerced field arguments.
ExecValue ResolveIntrospectionField(const Schema& schema, const IntrospectionRef& parent,
                                    std::string_view name, const Json& arguments);

// The meta-fields a selection may name beside a type's own fields: "__typename" on every
// type, "__schema" and "__type" on the query type only; null for any other name.
const FieldDef* MetaField(const Schema& schema, const TypeDef& parent, std::string_view name);

}  // namespace orv::platform::graphql
