#pragma once
// The request body template: a request on a `transform` path rule gets the body its template
// renders from the JSON or XML body (plus "_orv_meta", the session's meta data, with
// `enable_session`, and "_orv_context", the context variables, with the API's
// `enable_context_vars`). Variables (variables.hpp, escaped) in the template's own text are
// replaced for each request; text the template takes from the body is never read as a
// variable. When the body cannot be read as the input type or the template fails, the failure
// is logged and the body goes on unchanged. The upstream request is framed by the new body.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {

// A template source with each variable outside "{{ }}" replaced by an action that inserts its
// value from the data member "_orv_variables" (by position); `variables` gets the variables
// in that order.
std::string VariablesAsActions(std::string_view source, std::vector<std::string>& variables);

// The data a body template renders: the JSON object, {"array": list} for a JSON list, an
// empty map for another JSON value, the XML document as a map; an error for a body that is
// not of the input type.
Result<Json> TemplateInput(std::string_view body, const std::string& input_type);

// Adds what a body template reads of the request besides the body: "_orv_meta", the session's
// meta data, when `with_session` (logged on `log` when the request has no session), and
// "_orv_context", the context variables, with the API's `enable_context_vars`.
void AddRequestData(const Exchange& x, bool with_session, Json& data, const log::Entry& log);

class TransformMiddleware : public Middleware {
 public:
  explicit TransformMiddleware(const apispec::APISpec& spec);
  std::string Name() const override { return "TransformMiddleware"; }
  // Waits only for a streamed body (then answers WouldBlock on the I/O thread).
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  // A rule whose template's text holds variables: its template made again with actions in
  // their place.
  struct WithVariables {
    std::shared_ptr<const platform::gotemplate::TemplateSet> set;
    std::string name;
    std::vector<std::string> variables;
  };
  Status TransformBody(Exchange& x, const apispec::URLSpec& rule) const;

  std::map<const apispec::URLSpec*, WithVariables> with_variables_;
};

}  // namespace orv::gatewaylib::middleware::transform
