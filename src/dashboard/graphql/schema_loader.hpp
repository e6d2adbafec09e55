#pragma once
// The GraphQL schema text: the embedded "graphql/schema.graphql", or in developer mode the
// source files rendered from "graphql/index.graphql" below the working directory (one
// directory up when the working directory is ".../dashboard").
#include <string>

#include "lib/errors/error.hpp"

namespace orv::dashboard::graphql {

Result<std::string> LoadSchema(bool dev);

}  // namespace orv::dashboard::graphql
