#pragma once
// The GraphQL schema text: the embedded "graphql/schema.graphql", or in developer mode the
// source files rendered from "graphql/index.graphql" below the working directory (one
// directory up when the working directory is ".../dashboard").
#include <memory>
#include <string>

#include "lib/errors/error.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::dashboard::graphql {

Result<std::string> LoadSchema(bool dev);

// LoadSchema's text parsed: `parsed` holds the schema, or why it could not be read (then
// `read` is false) or parsed.
struct ParsedSchema {
  bool read = false;
  Result<std::shared_ptr<const platform::graphql::Schema>> parsed;
};

// The embedded schema is read and parsed once per process, at the first call, and shared
// read-only by every route build after it (a failure, too, is kept); the developer's source
// files are read and parsed anew on each call, so that a route build sees what they hold now.
ParsedSchema LoadParsedSchema(bool dev);

}  // namespace orv::dashboard::graphql
