#pragma once
// The validation walk over a document and a schema tree (internal to the validator).
#include <memory>
#include <string_view>

#include "jsonschema/result.hpp"
#include "jsonschema/schema.hpp"

namespace orv::jsonschema {

// The path of the value being checked, kept on the stack while walking; turned into a
// JsonContext only when an error is recorded.
struct PathLink {
  std::string_view head;
  const PathLink* tail = nullptr;
};

JsonContext ToContext(const PathLink& at);

class Walker {
 public:
  Walker(std::shared_ptr<const Value> document, long long step_budget)
      : document_(std::move(document)), steps_left_(step_budget) {}

  // True once the walk gave up because it took more steps than the document can justify.
  bool Exhausted() const { return steps_left_ < 0 && budget_extended_; }

  void ValidateRecursive(const SubSchema& node, const Value& v, const PathLink& at,
                         ValidationResult& r);

 private:
  void ValidateSchema(const SubSchema& node, const Value& v, const PathLink& at,
                      ValidationResult& r);
  void ValidateCommon(const SubSchema& node, const Value& v, const PathLink& at,
                      ValidationResult& r);
  void ValidateArray(const SubSchema& node, const Value& v, const PathLink& at,
                     ValidationResult& r);
  void ValidateObject(const SubSchema& node, const Value& v, const PathLink& at,
                      ValidationResult& r);
  // Returns (a pattern matched the name, a matching pattern's schema passed).
  std::pair<bool, bool> ValidatePatternProperty(const SubSchema& node, std::string_view name,
                                                const Value& v, const PathLink& at,
                                                ValidationResult& r);
  void ValidateNumber(const SubSchema& node, const Value& v, const PathLink& at,
                      ValidationResult& r);
  void ValidateString(const SubSchema& node, const Value& v, const PathLink& at,
                      ValidationResult& r);

  ValidationResult SubValidate(const SubSchema& node, const Value& v, const PathLink& at) {
    ValidationResult sub;
    ValidateRecursive(node, v, at, sub);
    return sub;
  }

  // The value as errors keep it: shares ownership of the document, copies nothing.
  std::shared_ptr<const Value> Keep(const Value& v) const {
    return std::shared_ptr<const Value>(document_, &v);
  }
  void Add(ValidationResult& r, ErrorKind kind, const PathLink& at, const Value& v,
           ErrorDetails details = {}) {
    r.AddError(NewError(kind, ToContext(at), Keep(v), std::move(details)));
  }

  // Gives a long walk the steps its document justifies; false when they are used up too.
  bool ExtendBudget();

  std::shared_ptr<const Value> document_;
  long long steps_left_;
  bool budget_extended_ = false;
  int depth_ = 0;
};

}  // namespace orv::jsonschema
