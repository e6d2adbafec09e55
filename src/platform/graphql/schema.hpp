#pragma once
// A schema built from schema-language text: its types, root operation types and directives,
// with the built-in scalars, the standard directives (skip, include, deprecated, specifiedBy)
// and the introspection types added. Read-only once built; safe to share between threads.
//
//   auto schema = Schema::Parse(text);     // Result<std::shared_ptr<const Schema>>
//   const TypeDef* query = schema.value()->QueryType();
//
// Directives written in the text on fields and types that the text does not declare are
// accepted and ignored (markers for tools). References to undefined types, duplicate names,
// unions with non-object members and input/output mix-ups are refused.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/ast.hpp"

namespace orv::platform::graphql {

enum class TypeKind { kScalar, kObject, kInterface, kUnion, kEnum, kInputObject };

struct InputValueDef {
  std::string name;
  std::optional<std::string> description;
  TypeRefPtr type;
  std::optional<ValueLiteral> default_value;
};

struct FieldDef {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValueDef> arguments;
  TypeRefPtr type;
  bool deprecated = false;
  std::optional<std::string> deprecation_reason;

  const InputValueDef* Argument(std::string_view arg) const;
};

struct EnumValueDef {
  std::string name;
  std::optional<std::string> description;
  bool deprecated = false;
  std::optional<std::string> deprecation_reason;
};

struct TypeDef {
  TypeKind kind = TypeKind::kScalar;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> specified_by_url;  // scalars
  std::vector<FieldDef> fields;                 // object, interface
  std::vector<std::string> interfaces;          // object, interface
  std::vector<std::string> members;             // union
  std::vector<EnumValueDef> enum_values;        // enum
  std::vector<InputValueDef> input_fields;      // input object

  const FieldDef* Field(std::string_view field) const;
  const InputValueDef* InputField(std::string_view field) const;
  const EnumValueDef* EnumValue(std::string_view value) const;
  bool IsComposite() const {
    return kind == TypeKind::kObject || kind == TypeKind::kInterface || kind == TypeKind::kUnion;
  }
  bool IsAbstract() const { return kind == TypeKind::kInterface || kind == TypeKind::kUnion; }
  bool IsLeaf() const { return kind == TypeKind::kScalar || kind == TypeKind::kEnum; }
  bool IsInput() const { return IsLeaf() || kind == TypeKind::kInputObject; }
  bool IsOutput() const { return kind != TypeKind::kInputObject; }
};

struct DirectiveDef {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValueDef> arguments;
  std::vector<std::string> locations;  // "QUERY", "FIELD", ...
  bool repeatable = false;

  const InputValueDef* Argument(std::string_view arg) const;
  bool AllowedAt(std::string_view location) const;
};

class Schema {
 public:
  static Result<std::shared_ptr<const Schema>> Parse(std::string_view text);

  const TypeDef* Type(std::string_view name) const;
  const TypeDef* QueryType() const { return Type(query_); }
  const TypeDef* MutationType() const { return mutation_.empty() ? nullptr : Type(mutation_); }
  const TypeDef* SubscriptionType() const {
    return subscription_.empty() ? nullptr : Type(subscription_);
  }
  const DirectiveDef* Directive(std::string_view name) const;
  const std::vector<DirectiveDef>& Directives() const { return directives_; }
  const std::optional<std::string>& Description() const { return description_; }
  // The types introspection lists: every type the text defines, the built-in scalars in use and
  // the introspection types, in that order.
  const std::vector<const TypeDef*>& ListedTypes() const { return listed_; }
  // The object types an abstract type stands for (a union's members, an interface's
  // implementations); the type itself for an object type.
  std::vector<const TypeDef*> PossibleTypes(const TypeDef& type) const;
  bool IsPossibleType(const TypeDef& abstract, const TypeDef& object) const;
  // Whether a value of type `sub` may stand where `super` is expected (variables in place).
  bool IsSubtype(const TypeRef& sub, const TypeRef& super) const;

 private:
  friend class SchemaBuilder;
  std::map<std::string, std::unique_ptr<TypeDef>, std::less<>> types_;
  std::vector<const TypeDef*> listed_;
  std::vector<DirectiveDef> directives_;
  std::optional<std::string> description_;
  std::string query_;
  std::string mutation_;
  std::string subscription_;
};

}  // namespace orv::platform::graphql
