#pragma once
// Query filters: compiled once from the filter document, then tested against documents.
// Supports equality on members, dotted paths, arrays and whole sub-documents, $eq, $ne,
// $gt, $gte, $lt, $lte, $in, $nin, $exists, $regex (+ $options), $and, $or, $not,
// $elemMatch, $size and $text; anything else is refused with an error naming the operator.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// What a filter needs beyond the document itself: for $text, the row ids that the text
// index found and the row id of the document under test.
struct MatchContext {
  std::int64_t row_id = 0;
  const std::unordered_set<std::int64_t>* text_hits = nullptr;
};

class Matcher {
 public:
  struct Node;

  static Result<Matcher> Compile(const Document& filter);

  bool Matches(const Document& doc, const MatchContext& ctx = {}) const;
  bool MatchesAll() const;  // the empty filter

  // The $search text of a $text clause, when the filter has one.
  const std::optional<std::string>& text_search() const { return text_search_; }
  // Top-level member names the filter reads; nullopt when it may read any.
  const std::optional<std::vector<std::string>>& fields() const { return fields_; }

 private:
  std::shared_ptr<const Node> root_;
  std::optional<std::string> text_search_;
  std::optional<std::vector<std::string>> fields_;
};

// Tests one value against an operator document such as {"$gt": 3, "$lt": 9} or against a
// plain value (equality), as $elemMatch and $pull conditions do.
Result<std::shared_ptr<const Matcher::Node>> CompileValueCondition(const Value& condition);
bool MatchesValue(const Matcher::Node& node, const Value& value);

}  // namespace orv::platform::docstore
