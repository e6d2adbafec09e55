/*
 * Keeps the table of loaded drivers as an immutable map behind an atomic pointer. Readers load the
 * pointer without taking the writers' mutex; writers copy the map, change the copy and publish it.
 */
#include "gatewaylib/coprocess/wire/dispatcher.hpp"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace orv::gatewaylib::coprocess::wire {
namespace {

using DriverMap = std::map<std::string, std::shared_ptr<Dispatcher>, std::less<>>;

// Starts with an empty map and is only ever given a new one, so a load never yields null.
std::atomic<std::shared_ptr<const DriverMap>>& Drivers() {
  static std::atomic<std::shared_ptr<const DriverMap>> drivers{std::make_shared<const DriverMap>()};
  return drivers;
}

std::mutex& DriverWrites() {
  static std::mutex writes;
  return writes;
}

}  // namespace

bool SupportedDriver(std::string_view driver) {
  static constexpr std::array<std::string_view, 3> kSupported = {"python", "lua", "grpc"};
  for (auto name : kSupported) {
    if (name == driver) return true;
  }
  return false;
}

std::shared_ptr<Dispatcher> LoadedDriver(std::string_view name) {
  // Holding the snapshot keeps the map alive during the lookup, even if a writer publishes another
  // meanwhile.
  auto drivers = Drivers().load();
  auto found = drivers->find(name);
  return found == drivers->end() ? nullptr : found->second;
}

void SetLoadedDriver(const std::string& name, std::shared_ptr<Dispatcher> driver) {
  // Covers load, copy and store together; otherwise two writers could start from the same map and
  // one driver would be lost.
  std::lock_guard lock(DriverWrites());
  auto next = std::make_shared<DriverMap>(*Drivers().load());
  (*next)[name] = std::move(driver);
  Drivers().store(std::move(next));
}

void ClearLoadedDrivers() {
  std::lock_guard lock(DriverWrites());
  Drivers().store(std::make_shared<const DriverMap>());
}

}  // namespace orv::gatewaylib::coprocess::wire
