#pragma once
// Aggregation expressions: field paths ("$a.b"), literals, documents and arrays of
// expressions, $literal, $cond, $and, $or, $not, $eq, $ne, $gt, $gte, $lt, $lte, $add,
// $subtract, $multiply, $divide, $ifNull, $year, $month, $dayOfMonth, $hour, $minute,
// $dateToString, and the variables $$ROOT and $$CURRENT. Anything else is refused.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

class Expression {
 public:
  struct Node;

  static Result<Expression> Compile(const Value& spec);

  // The value, or nullopt when the expression is "missing" (a field path to nothing).
  Result<std::optional<Value>> Evaluate(const Document& root) const;

  // Adds the top-level member names the expression reads; sets *whole when it reads the
  // whole document.
  void CollectFields(std::vector<std::string>& out, bool* whole) const;

 private:
  std::shared_ptr<const Node> node_;
};

}  // namespace orv::platform::docstore
