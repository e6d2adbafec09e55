#pragma once
// Records decoded from documents the store kept (Collection::FindBsonShared), remembered by
// the identity of those documents: the store hands out the same documents object only while
// they are what it would read, and never changes one, so records decoded from it stay right
// for as long as it is handed out. The last few are held (each with its documents, so that
// no other object can take the address while it is remembered). Records are kept the second
// time the same documents are decoded: documents read once (as after every write) cost no
// copy of their records.
//
//   if (auto records = decoded.Find(docs)) ...;          // decoded before from `docs`
//   if (decoded.SeenBefore(docs)) decoded.Keep(docs, records);
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orv::dashboard::apis {

template <class T>
class DecodedFinds {
 public:
  using Docs = std::shared_ptr<const std::vector<std::string>>;
  using Records = std::shared_ptr<const std::vector<T>>;
  static constexpr std::size_t kHeld = 4;

  // The records decoded from `docs`, or null.
  Records Find(const Docs& docs) const {
    std::lock_guard lock(mu_);
    for (const auto& [from, records] : held_) {
      if (from == docs) return records;
    }
    return nullptr;
  }
  // Whether `docs` were decoded before (with or without records kept); if not, they are
  // remembered, without records, in place of the entry held longest.
  bool SeenBefore(const Docs& docs) {
    std::lock_guard lock(mu_);
    for (const auto& held : held_) {
      if (held.first == docs) return true;
    }
    HoldLocked(docs, nullptr);
    return false;
  }
  // Remembers `records` as decoded from `docs`, in place of what `docs` held, else of the
  // entry held longest.
  void Keep(const Docs& docs, Records records) {
    std::lock_guard lock(mu_);
    for (auto& held : held_) {
      if (held.first == docs) {
        held.second = std::move(records);
        return;
      }
    }
    HoldLocked(docs, std::move(records));
  }

 private:
  void HoldLocked(const Docs& docs, Records records) {
    held_[next_] = {docs, std::move(records)};
    next_ = (next_ + 1) % kHeld;
  }

  mutable std::mutex mu_;
  std::array<std::pair<Docs, Records>, kHeld> held_{};
  std::size_t next_ = 0;
};

}  // namespace orv::dashboard::apis
