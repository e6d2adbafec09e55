/*
 * Gives each (job, event) pair a number by hashing both names and probing a fixed slot array in a
 * line. An entry never changes once its slot is set and lives until the table is destroyed, which
 * lets Find and Get read without the lock. Intern looks without the lock first and takes it only
 * for a pair it did not find.
 */
#include "platform/statsd/name_table.hpp"

#include <bit>
#include <functional>

namespace orv::platform::statsd {
namespace {

std::size_t HashPair(std::string_view job, std::string_view event) {
  const std::size_t h = std::hash<std::string_view>{}(job);
  return h ^ (std::hash<std::string_view>{}(event) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

// Both names in one allocation: the job, then the event.
struct NameTable::Entry {
  std::string text;
  // Where the job ends in text; without it ("ab", "c") and ("a", "bc") would both read "abc".
  std::size_t job_size;
  std::size_t hash;
  std::string_view job() const { return std::string_view(text).substr(0, job_size); }
  std::string_view event() const { return std::string_view(text).substr(job_size); }
};

NameTable::NameTable(std::uint32_t capacity)
    : capacity_(capacity),
      // Twice as many slots as entries keeps probe runs short.
      slot_mask_(std::bit_ceil(std::size_t{capacity} * 2) - 1),
      slots_(std::make_unique<std::atomic<std::uint32_t>[]>(slot_mask_ + 1)),
      entries_(std::make_unique<Entry*[]>(capacity)) {}

NameTable::~NameTable() {
  for (std::uint32_t i = 0; i < size_; ++i) delete entries_[i];
}

std::optional<std::uint32_t> NameTable::Find(std::string_view job, std::string_view event,
                                             std::size_t hash, std::size_t& free_slot) const {
  // Ends even in a full table: there are at least twice as many slots as entries, so an empty one
  // is always reached.
  for (std::size_t i = hash & slot_mask_;; i = (i + 1) & slot_mask_) {
    // Pairs with the release store in Intern: a non-zero slot means its entry is visible in full.
    const std::uint32_t held = slots_[i].load(std::memory_order_acquire);
    if (held == 0) {
      free_slot = i;
      return std::nullopt;
    }
    const Entry* entry = entries_[held - 1];
    if (entry->hash == hash && entry->job() == job && entry->event() == event) return held - 1;
  }
}

std::optional<std::uint32_t> NameTable::Intern(std::string_view job, std::string_view event) {
  const std::size_t hash = HashPair(job, event);
  std::size_t free_slot = 0;
  if (auto found = Find(job, event, hash, free_slot)) return found;
  std::lock_guard lock(insert_mutex_);
  // Another thread may have added the pair meanwhile.
  if (auto found = Find(job, event, hash, free_slot)) return found;
  if (size_ == capacity_) return std::nullopt;
  const std::uint32_t id = size_++;
  std::string text;
  text.reserve(job.size() + event.size());
  text.append(job).append(event);
  entries_[id] = new Entry{std::move(text), job.size(), hash};
  // The last step, since readers may follow the slot from here on. The second Find ran under the
  // lock, so free_slot is still empty.
  slots_[free_slot].store(id + 1, std::memory_order_release);
  return id;
}

// The id is not checked. The views point into the entry and last as long as the table.
NameTable::Names NameTable::Get(std::uint32_t id) const {
  const Entry* entry = entries_[id];
  return {entry->job(), entry->event()};
}

}  // namespace orv::platform::statsd
