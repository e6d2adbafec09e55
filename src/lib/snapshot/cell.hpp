#pragma once
// A process-wide record that readers take as one immutable snapshot per use; a change copies
// the current record, edits the copy and publishes it whole, never editing in place. Read on
// every request by many threads: each keeps its own handle on the current record (Latest).
#include <functional>
#include <memory>

#include "lib/snapshot/latest.hpp"

namespace orv::snapshot {

template <class T>
class Cell {
 public:
  std::shared_ptr<const T> Load() const { return current_.Load(); }
  // The current record lent until this thread's next Load or Borrow (see Latest::Borrow).
  const T& Borrow() const { return *current_.Borrow(); }

  // Copies the current record, lets `edit` change the copy and makes it the current record.
  void Edit(const std::function<void(T&)>& edit) {
    auto copy = std::make_shared<T>(*current_.Load());
    edit(*copy);
    current_.Store(std::move(copy));
  }

 private:
  Latest<T> current_{std::make_shared<const T>()};
};

}  // namespace orv::snapshot
