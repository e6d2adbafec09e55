#pragma once
// The syntax trees the parsers produce: value literals and type references (shared by the
// schema language and executable documents) and the definitions of an executable document.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::platform::graphql {

struct Location {
  int line = 0;
  int column = 0;
};

// A value as written in a document: "$v", 1, 1.5, "text", true, null, ENUM, [..], {..}.
struct ValueLiteral {
  enum class Kind { kVariable, kInt, kFloat, kString, kBoolean, kNull, kEnum, kList, kObject };
  Kind kind = Kind::kNull;
  std::string text;  // variable or enum name, number literal, string value, "true"/"false"
  bool block_string = false;
  std::vector<ValueLiteral> items;                            // kList
  std::vector<std::pair<std::string, ValueLiteral>> fields;   // kObject, in written order
  Location location;
};

// A type as written: Name, [T] or T!.
struct TypeRef {
  enum class Kind { kNamed, kList, kNonNull };
  Kind kind = Kind::kNamed;
  std::string name;                     // kNamed
  std::shared_ptr<const TypeRef> of;    // kList, kNonNull

  static std::shared_ptr<const TypeRef> Named(std::string name);
  static std::shared_ptr<const TypeRef> ListOf(std::shared_ptr<const TypeRef> of);
  static std::shared_ptr<const TypeRef> NonNullOf(std::shared_ptr<const TypeRef> of);
  // The named type at the bottom of the wrappers.
  const std::string& BaseName() const;
  bool IsNonNull() const { return kind == Kind::kNonNull; }
  // "[String!]!" form.
  std::string ToString() const;
};
using TypeRefPtr = std::shared_ptr<const TypeRef>;

struct Argument {
  std::string name;
  ValueLiteral value;
  Location location;
};

struct Directive {
  std::string name;
  std::vector<Argument> arguments;
  Location location;
};

struct Selection;
struct SelectionSet {
  std::vector<Selection> selections;
};

struct Selection {
  enum class Kind { kField, kFragmentSpread, kInlineFragment };
  Kind kind = Kind::kField;
  // kField
  std::string alias;  // empty when not given
  std::string name;   // field name, or the fragment's name for a spread
  std::vector<Argument> arguments;
  // kInlineFragment: the type condition, empty when not given
  std::string type_condition;
  std::vector<Directive> directives;
  std::shared_ptr<SelectionSet> selection_set;  // null for a leaf field and a spread
  Location location;

  const std::string& ResponseKey() const { return alias.empty() ? name : alias; }
};

struct VariableDefinition {
  std::string name;
  TypeRefPtr type;
  std::optional<ValueLiteral> default_value;
  std::vector<Directive> directives;
  Location location;
};

enum class OperationType { kQuery, kMutation, kSubscription };

struct OperationDefinition {
  OperationType type = OperationType::kQuery;
  std::string name;  // empty for an anonymous operation
  std::vector<VariableDefinition> variables;
  std::vector<Directive> directives;
  SelectionSet selection_set;
  Location location;
};

struct FragmentDefinition {
  std::string name;
  std::string type_condition;
  std::vector<Directive> directives;
  SelectionSet selection_set;
  Location location;
};

struct Document {
  std::vector<OperationDefinition> operations;
  std::vector<FragmentDefinition> fragments;
};

}  // namespace orv::platform::graphql
