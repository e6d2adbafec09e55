#pragma once
// The check of the "api_definition" member of create and update bodies against the embedded
// API-definition schema, compiled once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::dashboard::apis::api {

std::string_view APIDefinitionSchemaText();

// Compiles the schema (once; later calls reuse it). Called at start so that a broken schema
// shows there.
Status CompileAPIDefinitionSchema();

// The schema's error texts for the raw member text: empty when it is valid; nullopt when the
// text cannot be read as JSON (or the schema did not compile).
std::optional<std::vector<std::string>> APIDefinitionErrors(std::string_view raw);

}  // namespace orv::dashboard::apis::api
