#pragma once
// Collects the lines of the shared logger while it lives, then sends them to standard error
// again (for tests that check what a component logged).
//
//   orv::test_support::LogCapture log;
//   ... code under test ...
//   EXPECT_EQ(log.Count("Couldn't Decode"), 1);
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/logger.hpp"

namespace orv::test_support {

class LogCapture {
 public:
  LogCapture() {
    orv::log::Shared().SetSink(
        [this](std::string_view line) {
          std::lock_guard lock(mu_);
          text_ += line;
        },
        false);
  }
  ~LogCapture() {
    orv::log::Shared().SetSink(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }, false);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Lines that contain `part`.
  int Count(std::string_view part) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (std::size_t at = text_.find(part); at != std::string::npos;
         at = text_.find(part, at + part.size())) {
      ++n;
    }
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace orv::test_support
