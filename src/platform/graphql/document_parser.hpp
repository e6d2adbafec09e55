#pragma once
// Parses an executable document: operations (query, mutation, subscription and the "{ ... }"
// shorthand) and fragments. Documents over kMaxDocumentBytes or nested deeper than
// kMaxNestingDepth are refused. Errors read "Syntax Error: ... (line:column)".
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/graphql/ast.hpp"

namespace orv::platform::graphql {

Result<Document> ParseDocument(std::string_view source);

}  // namespace orv::platform::graphql
