/*
 * Holds the process's loggers: the broker's own, a raw one, and an atomic pointer to the shared
 * one. While the pointer is null the own logger serves as the shared one. SetLogger changes the
 * pointer and then the cached initializer entry, which has a mutex of its own. The pointer does
 * not own its target, so a host's logger must outlive its use here.
 */
#include "identitybroker/log/broker_log.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace orv::identitybroker::log {
namespace {

std::atomic<orv::log::Logger*> current_logger{nullptr};
std::mutex initializer_mutex;

// Hands out a reference to shared state, so callers hold initializer_mutex while they use it.
orv::log::Entry& InitializerSlot() {
  static orv::log::Entry entry = Prefixed(Own(), kInitializerPrefix);
  return entry;
}

}  // namespace

orv::log::Logger& Own() {
  static orv::log::Logger own(orv::log::Format::Text);
  return own;
}

orv::log::Logger& Raw() {
  static orv::log::Logger raw(orv::log::Format::Raw);
  return raw;
}

orv::log::Logger& Current() {
  orv::log::Logger* logger = current_logger.load(std::memory_order_acquire);
  return logger ? *logger : Own();
}

orv::log::Logger& Get() {
  orv::log::Logger& logger = Current();
  const char* level = std::getenv("ORV_LOGLEVEL");
  // This changes the shared object itself, so a level the host had set on its logger is
  // overwritten.
  logger.SetLevel(orv::log::LevelFromEnv(level ? level : ""));
  return logger;
}

void SetLogger(orv::log::Logger& logger) {
  current_logger.store(&logger, std::memory_order_release);
  std::lock_guard lock(initializer_mutex);
  InitializerSlot() = Prefixed(logger, kInitializerPrefix);
}

orv::log::Entry Initializer() {
  std::lock_guard lock(initializer_mutex);
  return InitializerSlot();
}

orv::log::Entry Prefixed(orv::log::Logger& logger, std::string_view prefix) {
  return logger.WithField("prefix", std::string(prefix));
}

}  // namespace orv::identitybroker::log
