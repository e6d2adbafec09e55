#pragma once
// The depth of a GraphQL request: how deeply its fields nest, counting the fields of the
// operation itself as depth 1 and each selection of sub-fields as one more; fragments (spread
// or inline) add no depth of their own. What a per-key depth limit is compared with.
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/graphql/ast.hpp"

namespace orv::platform::graphql {

// The depth of the operation named (the document's only operation when the name is empty).
// Errors: no such operation, several operations and no name, an unknown fragment, fragments
// that spread each other in a cycle.
Result<int> QueryDepth(const Document& document, std::string_view operation_name);

}  // namespace orv::platform::graphql
