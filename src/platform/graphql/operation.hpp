#pragma once
// What the gateway reads of an executable document before it runs: the operation a request
// names, how deep its selections nest, and the fields it selects that a caller may not see.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/ast.hpp"
#include "platform/graphql/schema.hpp"
#include "platform/graphql/validation.hpp"

namespace orv::platform::graphql {

// The operation named `name`, or the only one when `name` is empty. Errors: "Unknown operation
// named \"x\"." and "Must provide operation name if query contains multiple operations.".
Result<const OperationDefinition*> SelectOperation(const Document& document, std::string_view name);

// Levels of fields the operation's selections nest, fragments spread in place: "{ a }" is 1,
// "{ a { b } }" 2. A fragment that spreads itself (refused by validation) counts once.
int OperationDepth(const Document& document, const OperationDefinition& operation);

// Type name to the names of its fields a caller may not select.
using FieldRestrictions = std::map<std::string, std::set<std::string>, std::less<>>;

// Every field of the operation, fragments spread in place, whose owning type lists it in
// `restrictions`, in document order: "field: <field> is restricted on type: <type>". Fields
// selected on an abstract type count for the abstract type and, through inline fragments and
// fragments with a type condition, for the condition's type. The document must have passed
// Validate against `schema`.
std::vector<ValidationError> RestrictedFields(const Schema& schema, const Document& document,
                                              const OperationDefinition& operation,
                                              const FieldRestrictions& restrictions);

// The GraphQL error document of a list of errors: {"errors":[{"message":...,
// "locations":[{"line":...,"column":...}]}]} (no "locations" for an error without one).
std::string ErrorDocument(const std::vector<ValidationError>& errors);

}  // namespace orv::platform::graphql
