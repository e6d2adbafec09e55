#pragma once
// The operation a GraphQL data source sends to another GraphQL server for one field: that
// field alone, with its arguments and selections as the client wrote them, as the root field
// of an operation: a mutation for a root field of a mutation, a query for any other field.
//
//   client:    query Q($id: ID!, $n: Int) { me: user(id: $id) { name ...F } }  fragment F on User {
//   age } forwarded: query($id: ID!) { user(id: $id) { name ... on User { age } } }   variables
//   {"id": ...}
//
// Aliases are left out (the engine reads members by field name, or by the member a mapped
// field names, written as an alias), fragments are spread in place as inline fragments, fields
// the engine answers from sources of their own are left out (a selection left empty asks for
// "__typename") but the parent's leaf members their calls read are asked for, and only the
// variables the field uses are declared and passed, with the values the engine coerced.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/graphql/ast.hpp"
#include "platform/graphql/json.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::platform::graphql {

struct ForwardedOperation {
  std::string query;
  Json variables = Json::object();
  // The member of the answer's "data" that holds the field's value: its name.
  std::string field_name;
};

// What the engine plans for a field of a type, as the forwarded selection needs it.
struct PlannedField {
  bool own_source = false;            // answered by a source of its own: not forwarded
  const std::string* path = nullptr;  // read from this member of its parent (a mapping)
  // Of an own source: the members of the parent its call reads.
  const std::vector<std::string>* parent_members = nullptr;
};

struct ForwardingScope {
  const Schema& schema;
  OperationType operation;  // of the forwarded operation
  const std::vector<VariableDefinition>& variable_definitions;
  const Json& variables;  // coerced, by name
  const std::map<std::string, const FragmentDefinition*>& fragments;
  std::function<PlannedField(const std::string& type, const std::string& field)> planned;
};

// `group` is the field's selections under one response key (merged as the engine merges
// them); `field` their definition on `parent`.
ForwardedOperation ForwardField(const ForwardingScope& scope, const FieldDef& field,
                                const std::vector<const Selection*>& group);

}  // namespace orv::platform::graphql
