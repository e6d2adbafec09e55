#pragma once
// The `lint` command: checks "orv_analytics.conf" in the working directory against the JSON
// schema "cli/linter/schema.json", prints what it finds and rewrites the file in canonical
// form. Findings are warnings: the command succeeds whatever it found.
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/format_checkers.hpp"
#include "jsonschema/result.hpp"
#include "lib/errors/error.hpp"

namespace orv::cli {

inline constexpr std::string_view kLinterSchemaFile = "cli/linter/schema.json";

// The `lint` action: reads the schema, runs the check on "orv_analytics.conf" and prints
// "found no issues in <file>" or "issues found in <file>:" and one line per finding.
Status Lint();

// Checks the file at `path` against the schema text and rewrites it; returns the warning
// lines. The rewrite keeps only the members the file itself holds (never values from the
// environment or defaults), in the record's order and form, with mode 0600.
Result<std::vector<std::string>> RunLinter(std::string_view schema_text, const std::string& path);

// Adds the formats "path" (an existing file or directory, or "") and "host-no-port" (a host
// without a port, or "").
void AddFormats(jsonschema::FormatCheckerChain& registry);

// One line per error, "<field>: <description>", with the linter's own descriptions for its
// two formats.
std::vector<std::string> ResultWarns(const jsonschema::ValidationResult& result);

}  // namespace orv::cli
