#pragma once
// The process-wide holder of the gateway library's configuration. Readers take one immutable
// snapshot per use; the record is replaced whole, never edited in place.
#include <functional>
#include <memory>

#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::config {

// The record in force: the all-zero record (not Default()) until the first SetGlobal, so that
// nothing reads a port, a secret or a switch no deployment set. A snapshot taken keeps its
// values across later changes.
std::shared_ptr<const Config> Global();

// Copies the current record, lets `edit` change the copy and makes it the current record.
void SetGlobal(const std::function<void(Config&)>& edit);
// Makes a copy of `conf` the record in force.
void SetGlobal(const Config& conf);

}  // namespace orv::gatewaylib::config
