/*
 * Keeps one process-wide cell, built on first use. Both setters go through its Edit, so replacing
 * the whole record is just an edit that overwrites it.
 */
#include "gatewaylib/config/global.hpp"

#include "lib/snapshot/cell.hpp"

namespace orv::gatewaylib::config {
namespace {

snapshot::Cell<Config>& Current() {
  static snapshot::Cell<Config> cell;
  return cell;
}

}  // namespace

std::shared_ptr<const Config> Global() { return Current().Load(); }

void SetGlobal(const std::function<void(Config&)>& edit) { Current().Edit(edit); }

void SetGlobal(const Config& conf) {
  Current().Edit([&conf](Config& current) { current = conf; });
}

}  // namespace orv::gatewaylib::config
