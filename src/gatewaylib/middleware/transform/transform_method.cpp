/*
 * Records the method a matching path rule asks for in the request context and leaves the request's
 * own method as it is.
 */
#include "gatewaylib/middleware/transform/transform_method.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "gatewaylib/middleware/matching_rule.hpp"

namespace orv::gatewaylib::middleware::transform {

Outcome TransformMethod::ProcessRequest(Exchange& x, const Json&) {
  static constexpr std::array<std::string_view, 6> kAllowed = {"GET",    "PUT",    "POST",
                                                               "PATCH",  "DELETE", "OPTIONS"};
  const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kMethodTransformed);
  if (!rule) return Outcome::Next();
  // Stored before the new method is checked, so a request refused below also has its original
  // method on record.
  x.context.SetRequestMethod(x.request.method);
  std::string to = rule->MethodTransform.ToMethod;
  for (char& c : to) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison is with the upper-cased name, so "patch" passes, while an empty `to_method`
  // equals no entry and is refused.
  if (std::find(kAllowed.begin(), kAllowed.end(), to) == kAllowed.end()) {
    return Outcome::Failed("Method not allowed", 405);
  }
  x.context.SetTransformedRequestMethod(std::move(to));
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
