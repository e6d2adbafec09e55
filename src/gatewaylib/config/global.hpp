#pragma once
// The process-wide holder of the gateway library's configuration. Readers take one immutable
// snapshot per use; the record is replaced whole, never edited in place.
#include <functional>
#include <memory>

#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::config {

// The current record; the built-in defaults until the first SetGlobal.
std::shared_ptr<const Config> Global();

// Copies the current record, lets `edit` change the copy and makes it the current record.
void SetGlobal(const std::function<void(Config&)>& edit);

}  // namespace orv::gatewaylib::config
