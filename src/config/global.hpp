#pragma once
// The process-wide configuration holder. Readers take one immutable snapshot per use and
// read every setting they need from it; the holder is replaced whole, never edited in place.
#include <functional>
#include <memory>

#include "config/config.hpp"

namespace orv::config {

// The current record; the all-empty record until the first SetGlobal.
std::shared_ptr<const Config> Global();

// Copies the current record, lets `edit` change the copy and makes it the current record.
// Runs only while the process has a single task (start-up, commands).
void SetGlobal(const std::function<void(Config&)>& edit);

}  // namespace orv::config
