#pragma once
// A bounded queue of fixed-size values for many producers and one consumer, without locks:
// a push claims a cell by its sequence number, so a full queue refuses at once instead of
// making the producer wait.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::platform::statsd {

template <class T>
class CommandQueue {
 public:
  // `capacity` is rounded up to a power of two.
  explicit CommandQueue(std::size_t capacity)
      : mask_(std::bit_ceil(capacity) - 1), cells_(std::make_unique<Cell[]>(mask_ + 1)) {
    for (std::size_t i = 0; i <= mask_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }

  std::size_t capacity() const { return mask_ + 1; }

  // False when the queue is full.
  bool TryPush(const T& value) {
    std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (lag == 0) {
        if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = value;
          cell.sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (lag < 0) {
        return false;
      } else {
        pos = enqueue_pos_.load(std::memory_order_relaxed);
      }
    }
  }

  // Only the one consumer may call this. False when no value is ready.
  bool TryPop(T& value) {
    Cell& cell = cells_[dequeue_pos_ & mask_];
    const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
    if (seq != dequeue_pos_ + 1) return false;
    value = cell.value;
    cell.sequence.store(dequeue_pos_ + mask_ + 1, std::memory_order_release);
    ++dequeue_pos_;
    // Producers read this for an estimate only: publishing it now and then keeps its cache
    // line quiet.
    if ((dequeue_pos_ & (kPublishEvery - 1)) == 0) Publish();
    return true;
  }

  // Only the consumer: makes its position exact for ApproximateSize, before it goes idle.
  void Publish() { dequeue_seen_.store(dequeue_pos_, std::memory_order_relaxed); }

  // How many values wait, as producers see it (may lag behind the consumer by a few dozen).
  std::size_t ApproximateSize() const {
    const std::size_t in = enqueue_pos_.load(std::memory_order_relaxed);
    const std::size_t out = dequeue_seen_.load(std::memory_order_relaxed);
    return in > out ? in - out : 0;
  }

 private:
  static constexpr std::size_t kPublishEvery = 64;

  struct Cell {
    std::atomic<std::size_t> sequence;
    T value;
  };

  const std::size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> enqueue_pos_{0};
  alignas(64) std::size_t dequeue_pos_ = 0;
  std::atomic<std::size_t> dequeue_seen_{0};
};

}  // namespace orv::platform::statsd
