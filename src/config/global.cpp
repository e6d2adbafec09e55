/*
 * Keeps the process-wide record in one function-local static cell, built on first use, through
 * which the three public functions read or edit.
 */
#include "config/global.hpp"

#include "lib/snapshot/cell.hpp"

namespace orv::config {
namespace {

snapshot::Cell<Config>& Current() {
  static snapshot::Cell<Config> cell;
  return cell;
}

}  // namespace

std::shared_ptr<const Config> Global() { return Current().Load(); }

const Config& BorrowGlobal() { return Current().Borrow(); }

void SetGlobal(const std::function<void(Config&)>& edit) { Current().Edit(edit); }

}  // namespace orv::config
