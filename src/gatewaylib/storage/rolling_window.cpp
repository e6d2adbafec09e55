/*
 * Builds the Redis commands for one step of a rolling window. Their order matters: old hits are
 * trimmed before the read, and the new hit is added after it, so the reply leaves out the hit
 * being recorded.
 */
#include "gatewaylib/storage/rolling_window.hpp"

#include <fmt/format.h>

#include <chrono>

namespace orv::gatewaylib::storage {

std::vector<platform::redis::Command> RollingWindowCommands(const std::string& key,
                                                            std::int64_t per,
                                                            const std::string* value_override,
                                                            std::int64_t now_nanos,
                                                            WindowRead read) {
  // Scales seconds to nanoseconds: a window of 60 ends 60,000,000,000 before now. The range
  // includes its bound, so a hit exactly that old goes too.
  std::int64_t then = now_nanos - per * 1'000'000'000;
  std::vector<platform::redis::Command> commands{
      {"ZREMRANGEBYSCORE", key, "-inf", std::to_string(then)},
      read == WindowRead::kCount ? platform::redis::Command{"ZCARD", key}
                                 : platform::redis::Command{"ZRANGE", key, "0", "-1"}};
  if (value_override) {
    // A sorted set holds a member once, so recording an existing member moves its score.
    std::string member = *value_override == "-1" ? std::to_string(now_nanos) : *value_override;
    commands.push_back(
        {"ZADD", key, fmt::format("{}", static_cast<double>(now_nanos)), std::move(member)});
    commands.push_back({"EXPIRE", key, std::to_string(per)});
  }
  return commands;
}

std::int64_t WindowNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orv::gatewaylib::storage
