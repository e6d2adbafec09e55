#pragma once
// Aggregation pipelines evaluated in memory, stage by stage as documents stream through:
// $match, $project, $group, $sort, $skip, $limit, $unwind, $count. Accumulators: $sum, $avg,
// $min, $max, $first, $last, $push, $addToSet. Other stages are refused by name.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

class Pipeline {
 public:
  struct Stage;

  static Result<Pipeline> Compile(const std::vector<Document>& stages);

  // The filter of a leading $match stage, which the engine applies while it reads the
  // collection (with its indexes and the text index); Run then starts after it.
  const Document* leading_match() const { return leading_match_ ? &*leading_match_ : nullptr; }

  // Top-level members the stages after the leading $match read from stored documents;
  // nullopt when whole documents are needed.
  const std::optional<std::vector<std::string>>& needed_fields() const { return needed_; }

  // Feeds the documents that passed the leading $match through the other stages.
  // `source` calls its argument once per document and stops early when it returns false.
  using Sink = std::function<bool(Document&&)>;
  using Source = std::function<Status(const Sink&)>;
  Result<std::vector<Document>> Run(const Source& source) const;

 private:
  std::vector<std::shared_ptr<const Stage>> stages_;
  std::optional<Document> leading_match_;
  std::optional<std::vector<std::string>> needed_;
};

}  // namespace orv::platform::docstore
