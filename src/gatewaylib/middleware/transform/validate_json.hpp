#pragma once
// JSON schema validation of request bodies: a request on a `validate_json` path rule whose
// body does not conform to the rule's schema (draft 04) is refused with the rule's
// `error_response_code` (422 by default) and the validation errors joined by "; ".
//
// The schemas are compiled once, when the step is made for a loaded API, from the documents
// the definition holds. A schema is read as a document of its own: its references resolve
// within it, and no file or network reference is followed.
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "gatewaylib/middleware/middleware.hpp"
#include "jsonschema/schema.hpp"

namespace orv::gatewaylib::middleware::transform {

// A rule's schema as compiled: the schema, or the refusal every request on the rule gets.
struct CompiledRuleSchema {
  std::shared_ptr<const jsonschema::Schema> schema;
  std::string error;  // set when `schema` is null
  int error_code = 0;
};
CompiledRuleSchema CompileRuleSchema(const apidef::ValidatePathMeta& rule);

// The validation errors as one message: each "field: description", joined by "; ".
std::string FormatValidationErrors(const jsonschema::ValidationResult& result);

class ValidateJSON : public Middleware {
 public:
  // Compiles the schema of every `validate_json` rule of the spec.
  explicit ValidateJSON(const apispec::APISpec& spec);
  std::string Name() const override { return "ValidateJSON"; }
  // Waits only for a streamed body (then answers WouldBlock on the I/O thread).
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  // By the compiled path rule (the spec's rules never move while it serves).
  std::map<const apispec::URLSpec*, CompiledRuleSchema> schemas_;
};

}  // namespace orv::gatewaylib::middleware::transform
