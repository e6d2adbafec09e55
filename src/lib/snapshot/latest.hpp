#pragma once
// The latest of a record that writers publish whole and many threads read, several times per
// request. A plain std::atomic<std::shared_ptr> makes every read write to memory all readers
// share (the atomic's lock and the record's use count): two threads reading at once pass those
// lines back and forth. Here each thread keeps its own handle on the record it read last, with
// a use count of its own, and takes the record again only when a version number, which
// readers only read, says it has changed. A record stored is what any later Load gives, on
// any thread; a thread keeps its last record alive until its next Load (of this holder, or of
// one that takes the same place), or until the thread ends: a holder that goes first leaves
// its record to the threads that read it last.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orv::snapshot {

namespace detail {
// Tells every Latest apart from every other, including one made where another was.
inline std::atomic<std::uint64_t> latest_made{0};
}  // namespace detail

template <class T>
class Latest {
 public:
  explicit Latest(std::shared_ptr<const T> initial = nullptr) : current_(std::move(initial)) {}
  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  std::shared_ptr<const T> Load() const { return Fresh().handle; }

  // The record Load would give, lent without a use count taken: it stays alive until this
  // thread's next Load or Borrow of this holder (either may let go of it when a newer record
  // is stored), so it is for a field or two read at once.
  const T* Borrow() const { return Fresh().handle.get(); }

  void Store(std::shared_ptr<const T> record) {
    {
      std::lock_guard lock(mu_);
      current_.swap(record);
    }
    // After the record: a reader that sees the new version finds the new record. The record
    // replaced goes here, outside the lock.
    version_.fetch_add(1, std::memory_order_release);
  }

 private:
  struct Kept {
    std::uint64_t id = 0;  // 0: none
    std::uint64_t version = 0;
    std::shared_ptr<const T> handle;
  };
  // This thread's place for the Latest `id`; a few places per record type, so that two
  // records of one type read in turn do not take each other's place.
  static Kept& KeptFor(std::uint64_t id) {
    constexpr std::size_t kPlaces = 4;
    thread_local std::array<Kept, kPlaces> places;
    return places[id % kPlaces];
  }

  // This thread's handle, taken again when the version says the record changed.
  const Kept& Fresh() const {
    Kept& kept = KeptFor(id_);
    const std::uint64_t version = version_.load(std::memory_order_acquire);
    if (kept.id != id_ || kept.version != version) {
      std::shared_ptr<const T> record = Current();
      // The thread's handle owns the shared one: copies of it count in a block of this
      // thread's own.
      kept.handle = record ? std::shared_ptr<const T>(
                                 std::make_shared<std::shared_ptr<const T>>(record), record.get())
                           : nullptr;
      kept.id = id_;
      kept.version = version;
    }
    return kept;
  }

  std::shared_ptr<const T> Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  const std::uint64_t id_ = detail::latest_made.fetch_add(1, std::memory_order_relaxed) + 1;
  // Taken under the lock only when a thread's handle is behind the version.
  mutable std::mutex mu_;
  std::shared_ptr<const T> current_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace orv::snapshot
