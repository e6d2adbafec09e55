#include "gatewaylib/config/global.hpp"

#include <atomic>

namespace orv::gatewaylib::config {
namespace {

std::atomic<std::shared_ptr<const Config>>& Cell() {
  static std::atomic<std::shared_ptr<const Config>> cell{std::make_shared<const Config>()};
  return cell;
}

}  // namespace

std::shared_ptr<const Config> Global() { return Cell().load(); }

void SetGlobal(const std::function<void(Config&)>& edit) {
  auto copy = std::make_shared<Config>(*Cell().load());
  edit(*copy);
  Cell().store(std::move(copy));
}

}  // namespace orv::gatewaylib::config
