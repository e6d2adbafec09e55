#pragma once
// Compiled schemas of files, kept by content. Every lookup reads the file again (and every
// file it refers to), so an edited schema takes effect at the next check; only when all the
// texts are unchanged is the compiled tree reused instead of compiling it again. Schemas that
// refer to documents over HTTP are compiled at every lookup, as they would be without the
// cache.
#include <memory>
#include <string>

#include "jsonschema/schema.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

// The "file://" reference of an absolute path, with the characters that a URL would read
// otherwise ("%", "#", "?", blanks, ...) escaped.
std::string FileReference(std::string_view absolute_path);

// The compiled schema of the file at an absolute path. Errors are those of loading and
// parsing it (open errors, decoder errors, schema refusals).
Result<std::shared_ptr<const Schema>> CompiledSchemaFile(const std::string& absolute_path);

}  // namespace orv::jsonschema
