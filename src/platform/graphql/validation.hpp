#pragma once
// Checks an executable document against a schema before it runs: known operations, fields,
// arguments, types, fragments, directives and variables, their places and literal values,
// leaf and composite selections, and fields of one response name that cannot merge. Whether
// the schema has a root type for the operation is left to execution, as in the standard.
#include <string>
#include <vector>

#include "platform/graphql/ast.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::platform::graphql {

struct ValidationError {
  std::string message;
  Location location;
};

// Every problem found, in document order; empty when the document is valid.
std::vector<ValidationError> Validate(const Schema& schema, const Document& document);

}  // namespace orv::platform::graphql
