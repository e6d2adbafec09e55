/*
 * Hands out a vector's documents one at a time by moving them, so a cursor serves a single pass;
 * past the end, Next keeps answering an empty optional.
 */
#pragma once
// A cursor over results already in memory.
#include <utility>
#include <vector>

#include "platform/docstore/store.hpp"

namespace orv::platform::docstore {

class VectorCursor : public Cursor {
 public:
  explicit VectorCursor(std::vector<Document> docs) : docs_(std::move(docs)) {}
  Result<std::optional<Document>> Next() override {
    if (next_ >= docs_.size()) return std::optional<Document>();
    return std::optional<Document>(std::move(docs_[next_++]));
  }

 private:
  std::vector<Document> docs_;
  std::size_t next_ = 0;
};

}  // namespace orv::platform::docstore
