#pragma once
// Interned (job, event) names: emitting threads turn a pair into a small number without
// allocating once the pair is known; the sink's loop turns the number back into the names.
// Lookups take no lock; adding a pair takes one. The table holds at most `capacity` pairs
// and refuses more, so a flood of distinct names cannot grow it without bound.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform::statsd {

class NameTable {
 public:
  struct Names {
    std::string_view job;
    std::string_view event;
  };

  explicit NameTable(std::uint32_t capacity);
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The pair's number, or nothing when the table is full.
  std::optional<std::uint32_t> Intern(std::string_view job, std::string_view event);
  // The names of a number that Intern gave.
  Names Get(std::uint32_t id) const;

 private:
  struct Entry;
  std::optional<std::uint32_t> Find(std::string_view job, std::string_view event, std::size_t hash,
                                    std::size_t& free_slot) const;

  std::uint32_t capacity_;
  std::size_t slot_mask_;
  // Open addressing: 0 is an empty slot, otherwise the entry's number plus 1.
  std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
  std::unique_ptr<Entry*[]> entries_;
  std::uint32_t size_ = 0;  // guarded by insert_mutex_
  std::mutex insert_mutex_;
};

}  // namespace orv::platform::statsd
