#pragma once
// The process-wide configuration holder. Readers take one immutable snapshot per use and
// read every setting they need from it; the holder is replaced whole, never edited in place.
#include <functional>
#include <memory>

#include "config/config.hpp"

namespace orv::config {

// The current record; the all-empty record until the first SetGlobal.
std::shared_ptr<const Config> Global();

// The current record lent for a setting read at once, without the use count that Global's
// copy takes and gives back: it may be let go of at this thread's next Global or
// BorrowGlobal, so it is never kept beyond the expression that reads it.
const Config& BorrowGlobal();

// Copies the current record, lets `edit` change the copy and makes it the current record.
// Runs only while the process has a single task (start-up, commands).
void SetGlobal(const std::function<void(Config&)>& edit);

}  // namespace orv::config
