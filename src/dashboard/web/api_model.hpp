#pragma once
// Model validation: request bodies that create or change stored objects are checked against
// a JSON-schema file before they are decoded.
//
//   ApiModel model{"./schemas/user.json"};
//   auto check = model.IsJsonValid(body);
//   if (!check.valid && !check.errors.empty())
//     return ctx.HandleValidationError("User object validation failed.", 400,
//                                      ErrorTexts(check.errors));
//   if (!check.valid)
//     return ctx.HandleError("User object validation failed, most likely malformed input", 400);
//
// Schema files are read at every check (a relative path is taken under `home_dir`); a file
// whose text, and the texts it refers to, did not change is not compiled again.
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/result.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::web {

// The outcome of a check: valid, or not valid with the schema's errors, or not valid with no
// errors when the check itself could not be made (no schema file, a text that is not JSON).
struct ModelCheck {
  bool valid = false;
  std::vector<jsonschema::ResultError> errors;
};

// Embedded first in every model checked this way, under "api_model". It names the model's
// schema file and nothing else: its JSON form is always {} and it is never stored.
struct ApiModel {
  std::string schemaPath;  // absolute, or relative to home_dir

  // Checks against the file under the configured home_dir.
  ModelCheck IsJsonValid(std::string_view text) const;
  // Same, with the home directory given.
  ModelCheck IsJsonValid(std::string_view text, std::string_view home_dir) const;
};

// The schema file a model reads: `schema_path` unchanged when absolute, else joined to
// `home_dir` (the working directory when empty) and cleaned.
std::string SchemaFilePath(std::string_view home_dir, std::string_view schema_path);

// The one-line texts of the errors, in order, for the "Errors" list of the validation answer.
std::vector<std::string> ErrorTexts(const std::vector<jsonschema::ResultError>& errors);

}  // namespace orv::dashboard::web

template <>
struct orv::record::JsonCodec<orv::dashboard::web::ApiModel> {
  static void Encode(std::string& out, const orv::dashboard::web::ApiModel&) { out += "{}"; }
  static Status Decode(const Json&, orv::dashboard::web::ApiModel&, std::string_view) { return {}; }
  static bool IsEmpty(const orv::dashboard::web::ApiModel&) { return false; }
};
