#pragma once
// Input coercion: variable values (JSON) and argument literals into the values that resolvers
// and templates read, checked against their input types; and the literal form of a default
// value as introspection shows it.
#include <optional>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/graphql/json.hpp"
#include "platform/graphql/ast.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::platform::graphql {

// A JSON variable value for `type`. The error text says what is wrong at which member
// ("Expected type \"Int\"", "Field \"page\" of required type \"Int!\" was not provided").
Result<Json> CoerceInputValue(const Schema& schema, const TypeRef& type, const Json& value);

// An argument literal for `type`, with variables read from `variables` (already coerced).
// nullopt: the literal is a variable that was not given, so the argument counts as absent.
Result<std::optional<Json>> CoerceLiteral(const Schema& schema, const TypeRef& type,
                                          const ValueLiteral& literal, const Json& variables);

// Whether a literal can stand for `type`, variables taken as fitting (validation checks their
// places separately). Returns the reason it cannot, or nullopt.
std::optional<std::string> LiteralProblem(const Schema& schema, const TypeRef& type,
                                          const ValueLiteral& literal);

// The literal in GraphQL syntax: "1", "\"text\"", "[1, 2]", "{a: 1}", "ENUM".
std::string PrintLiteral(const ValueLiteral& literal);

}  // namespace orv::platform::graphql
