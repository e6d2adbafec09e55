/*
 * Refuses requests whose body does not fit the JSON schema of the path rule they match. The
 * constructor compiles the schemas and keeps each result, or the refusal that stands in for it,
 * under the address of its rule. ProcessRequest finds the rule for a request and looks it up by
 * that same address, so the spec must outlive the step. It then reads, decodes and validates the
 * body, and the first of these to fail decides the answer.
 */
#include "gatewaylib/middleware/transform/validate_json.hpp"

#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "jsonschema/decode.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

constexpr std::string_view kDraft04 = "http://json-schema.org/draft-04/schema#";

}  // namespace

CompiledRuleSchema CompileRuleSchema(const apidef::ValidatePathMeta& rule) {
  if (rule.Schema.is_null()) return {nullptr, "no schemas to validate against", 500};
  // A schema without "$schema" passes this check; one that has it must hold exactly the string
  // above, final "#" included.
  if (rule.Schema.is_object() && rule.Schema.contains("$schema") &&
      !(rule.Schema["$schema"].is_string() && rule.Schema["$schema"] == kDraft04)) {
    return {nullptr, "unsupported schema, unable to validate", 500};
  }
  // The schema library decodes into a value type of its own, so the definition's JSON goes through
  // text.
  auto document = jsonschema::DecodeJson(record::DumpJson(rule.Schema));
  if (!document) return {nullptr, "JSON parsing error: " + document.error().message, 400};
  // No reference loader: nothing outside the document is ever read or fetched.
  auto schema = jsonschema::Schema::NewFromDocument(jsonschema::JsonReference(),
                                                    std::move(*document), nullptr);
  if (!schema) return {nullptr, "JSON parsing error: " + schema.error().message, 400};
  return {std::move(*schema), "", 0};
}

std::string FormatValidationErrors(const jsonschema::ValidationResult& result) {
  std::string message;
  for (const auto& error : result.Errors()) {
    if (!message.empty()) message += "; ";
    message += error.String();
  }
  return message;
}

ValidateJSON::ValidateJSON(const apispec::APISpec& spec) {
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const apispec::URLSpec& rule : rules) {
      if (rule.Status != apispec::URLStatus::kValidateJSONRequest) continue;
      // A schema that failed to compile is stored as well, so a bad one refuses requests on its
      // own rule only.
      schemas_.emplace(&rule, CompileRuleSchema(rule.ValidatePathMeta));
    }
  }
}

Outcome ValidateJSON::ProcessRequest(Exchange& x, const Json&) {
  const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kValidateJSONRequest);
  if (!rule) return Outcome::Next();
  auto compiled = schemas_.find(rule);
  if (compiled == schemas_.end()) return Outcome::Failed("no schemas to validate against", 500);
  const CompiledRuleSchema& schema = compiled->second;
  // Refusals with 500 go out before the body is touched; a schema refused with 400 is answered
  // only once the body has been read.
  if (schema.error_code == 500) return Outcome::Failed(schema.error, 500);
  // Must precede the read. Nothing has changed yet, so the worker's run can start again from the
  // top.
  if (BodyReadWouldBlock(x)) return Outcome::WouldBlock();
  auto body = ReadWholeBody(x.request, BodyReadLimit(x));
  if (!body) return Outcome::Failed(body.error().message, 400);
  if (!schema.schema) return Outcome::Failed(schema.error, schema.error_code);
  auto document = jsonschema::DecodeJson(*body);
  if (!document) return Outcome::Failed("JSON parsing error: " + document.error().message, 400);
  jsonschema::ValidationResult result =
      schema.schema->ValidateDocument(std::make_shared<const jsonschema::Value>(std::move(*document)));
  if (result.Valid()) return Outcome::Next();
  // 0 stands for a rule without its own code.
  int code = rule->ValidatePathMeta.ErrorResponseCode == 0 ? 422
                                                           : rule->ValidatePathMeta.ErrorResponseCode;
  return Outcome::Failed(FormatValidationErrors(result), code);
}

}  // namespace orv::gatewaylib::middleware::transform
