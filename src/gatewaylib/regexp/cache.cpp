/*
 * Builds cache keys by chained appends, lends the builders out from a free list per thread, and
 * holds the one process-wide set of caches.
 */
#include "gatewaylib/regexp/cache.hpp"

#include <fmt/format.h>

namespace orv::gatewaylib::regexp {

KeyBuilder& KeyBuilder::Reset() {
  buf_.clear();
  content_size_ = 0;
  return *this;
}

KeyBuilder& KeyBuilder::AppendTag(Mode mode) {
  buf_.push_back(static_cast<char>('0' + static_cast<int>(mode)));
  return *this;
}

KeyBuilder& KeyBuilder::AppendString(std::string_view part) {
  // The length prefix keeps neighbouring parts apart: "a" and "bc" give 1:a2:bc, while "ab" and
  // "c" give 2:ab1:c.
  fmt::format_to(std::back_inserter(buf_), "{}:", part.size());
  buf_.append(part);
  content_size_ += part.size();
  return *this;
}

KeyBuilder& KeyBuilder::AppendInt(std::int64_t n) {
  auto text = fmt::format("{}", n);
  return AppendString(text);
}

namespace {

// Builders free for reuse on this thread.
thread_local std::vector<std::unique_ptr<KeyBuilder>> free_builders;

}  // namespace

PooledKey::PooledKey() {
  if (free_builders.empty()) {
    builder_ = std::make_unique<KeyBuilder>();
  } else {
    builder_ = std::move(free_builders.back());
    free_builders.pop_back();
  }
  builder_->Reset();
}

PooledKey::~PooledKey() {
  // At most 8 idle builders are kept per thread; a surplus one is freed with its lease.
  if (free_builders.size() < 8) free_builders.push_back(std::move(builder_));
}

PackageCaches& Caches() {
  static PackageCaches caches;
  return caches;
}

}  // namespace orv::gatewaylib::regexp
