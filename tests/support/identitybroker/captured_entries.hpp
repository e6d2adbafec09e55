#pragma once
// Collects the entries a logger writes while it lives (and keeps its lines off the terminal),
// for tests that check what the broker logged and with which fields.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/logger.hpp"

namespace orv::test_support {

class CapturedEntries {
 public:
  explicit CapturedEntries(orv::log::Logger& logger) : logger_(logger) {
    hook_ = logger.AddHook({orv::log::Level::Error, orv::log::Level::Warning, orv::log::Level::Info,
                            orv::log::Level::Debug},
                           [this](const orv::log::Record& r) {
                             std::lock_guard lock(mu_);
                             records_.push_back(r);
                           });
    logger.SetSink([](std::string_view) {}, false);
    logger.SetLevel(orv::log::Level::Debug);
  }
  ~CapturedEntries() {
    logger_.RemoveHook(hook_);
    logger_.SetLevel(orv::log::Level::Info);
  }
  CapturedEntries(const CapturedEntries&) = delete;
  CapturedEntries& operator=(const CapturedEntries&) = delete;

  std::vector<orv::log::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // Entries whose message contains `part`.
  int Count(std::string_view part) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : records_) n += r.message.find(part) != std::string::npos;
    return n;
  }
  // Every message and field value, one entry a line.
  std::string AllText() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& r : records_) {
      out += r.message;
      for (const auto& [k, v] : r.fields) out += " " + k + "=" + v;
      out += "\n";
    }
    return out;
  }
  static std::string Field(const orv::log::Record& r, std::string_view key) {
    for (const auto& [k, v] : r.fields)
      if (k == key) return v;
    return "<absent>";
  }

 private:
  orv::log::Logger& logger_;
  orv::log::Logger::HookId hook_;
  mutable std::mutex mu_;
  std::vector<orv::log::Record> records_;
};

}  // namespace orv::test_support
