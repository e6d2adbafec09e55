/*
 * Checks JSON texts against schema files and turns the resulting errors into texts. A check
 * resolves the path, gets the compiled schema, decodes the text and only then validates, so a
 * schema problem is reported before a malformed text. A failure before validation is logged as an
 * error; broken rules are returned to the caller and summarised at debug level.
 */
#include "dashboard/web/api_model.hpp"

#include <filesystem>

#include "config/absolute_path.hpp"
#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "jsonschema/decode.hpp"
#include "jsonschema/schema_cache.hpp"

namespace orv::dashboard::web {

std::string SchemaFilePath(std::string_view home_dir, std::string_view schema_path) {
  if (schema_path.starts_with('/')) return std::string(schema_path);
  std::string base = home_dir.empty() ? config::AbsolutePath("") : std::string(home_dir);
  // The cleaning works on the path text alone and does not look at the disk: "/opt/dash" with
  // "../shared/user.json" becomes "/opt/shared/user.json".
  return (std::filesystem::path(base + "/") / std::filesystem::path(schema_path))
      .lexically_normal()
      .string();
}

ModelCheck ApiModel::IsJsonValid(std::string_view text) const {
  return IsJsonValid(text, config::Global()->HomeDir);
}

ModelCheck ApiModel::IsJsonValid(std::string_view text, std::string_view home_dir) const {
  auto& log = orv::log::Get();
  auto fail = [&](const Error& e) {
    log.Error("Validation Error: " + e.message);
    return ModelCheck{};
  };
  auto schema = jsonschema::CompiledSchemaFile(SchemaFilePath(home_dir, schemaPath));
  if (!schema) return fail(schema.error());
  auto document = jsonschema::DecodeJson(text);
  if (!document) return fail(document.error());
  auto result =
      (*schema)->ValidateDocument(std::make_shared<const jsonschema::Value>(std::move(*document)));
  if (result.Valid()) return ModelCheck{true, {}};
  // Asking for the level first avoids building a summary that would be thrown away.
  if (log.Enabled(orv::log::Level::Debug)) {
    // Types and fields only: descriptions and values can quote what was checked (passwords).
    std::string summary;
    for (const auto& e : result.Errors()) {
      if (!summary.empty()) summary += ", ";
      summary += e.Field() + " (" + e.Type() + ")";
    }
    log.Debug("Validation result: " + summary);
  }
  return ModelCheck{false, result.Errors()};
}

std::vector<std::string> ErrorTexts(const std::vector<jsonschema::ResultError>& errors) {
  std::vector<std::string> texts;
  texts.reserve(errors.size());
  for (const auto& e : errors) texts.push_back(e.String());
  return texts;
}

}  // namespace orv::dashboard::web
