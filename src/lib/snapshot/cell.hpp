#pragma once
// A process-wide record that readers take as one immutable snapshot per use; a change copies
// the current record, edits the copy and publishes it whole, never editing in place.
#include <atomic>
#include <functional>
#include <memory>

namespace orv::snapshot {

template <class T>
class Cell {
 public:
  std::shared_ptr<const T> Load() const { return current_.load(); }

  // Copies the current record, lets `edit` change the copy and makes it the current record.
  void Edit(const std::function<void(T&)>& edit) {
    auto copy = std::make_shared<T>(*current_.load());
    edit(*copy);
    current_.store(std::move(copy));
  }

 private:
  std::atomic<std::shared_ptr<const T>> current_{std::make_shared<const T>()};
};

}  // namespace orv::snapshot
