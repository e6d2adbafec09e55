/*
 * Checks the raw text of an API definition against the embedded schema and returns the error
 * texts. The schema is compiled on first use, by the call at start or by the first check, and the
 * result, good or bad, is shared by all later calls.
 */
#include "dashboard/apis/api/definition_schema.hpp"

#include <memory>

#include "dashboard/web/api_model.hpp"
#include "lib/log/logger.hpp"
#include "jsonschema/decode.hpp"
#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"

namespace orv::dashboard::apis::api {
namespace {

const Result<std::shared_ptr<const jsonschema::Schema>>& Compiled() {
  // A local static is initialised once, even when several threads arrive together. A failure is
  // kept too: it is not tried again until the program restarts.
  static const Result<std::shared_ptr<const jsonschema::Schema>> schema =
      []() -> Result<std::shared_ptr<const jsonschema::Schema>> {
    auto loader = jsonschema::NewStringLoader(std::string(APIDefinitionSchemaText()));
    auto made = jsonschema::NewSchema(*loader);
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<const jsonschema::Schema>(std::move(*made));
  }();
  return schema;
}

}  // namespace

// Runs the compilation and passes on its error; the schema itself stays with Compiled().
Status CompileAPIDefinitionSchema() {
  if (const auto& schema = Compiled(); !schema) return std::unexpected(schema.error());
  return Ok();
}

// Callers must tell three answers apart: nullopt (no check took place), an empty list (valid) and
// a filled one. Testing the optional alone would take an invalid definition for a valid one.
std::optional<std::vector<std::string>> APIDefinitionErrors(std::string_view raw) {
  const auto& schema = Compiled();
  if (!schema) {
    // Logged here because the caller gets the same nullopt for a schema that did not compile as
    // for text that is not JSON.
    orv::log::Get().Error("Validation Error: " + schema.error().message);
    return std::nullopt;
  }
  auto document = jsonschema::DecodeJson(raw);
  if (!document) return std::nullopt;
  auto result =
      (*schema)->ValidateDocument(std::make_shared<const jsonschema::Value>(std::move(*document)));
  if (result.Valid()) return std::vector<std::string>{};
  return web::ErrorTexts(result.Errors());
}

}  // namespace orv::dashboard::apis::api
