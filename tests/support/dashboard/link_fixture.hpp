#pragma once
// Tests of the gateway link against a real redis-server: the configuration pointed at it,
// RedisConn and NodeIDConn connected, a recorder of what is published on a channel and a
// record of the log lines written.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/global.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "lib/log/logger.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::gatewaylink::testing {

using namespace std::chrono_literals;

// Messages published on one channel, from the moment the recorder is subscribed.
class ChannelRecorder {
 public:
  ChannelRecorder(const test_support::RedisServer& redis, std::string channel)
      : redis_(redis), channel_(std::move(channel)) {
    // The server may listen on the channel too: wait for one subscriber more than before.
    const int before = Subscribers(redis_, channel_);
    thread_ = std::jthread([this](std::stop_token stop) {
      conn_.Connect();
      (void)conn_.StartPubSubHandler(
          channel_,
          [this](const services::RedisMessage& m) {
            std::lock_guard lock(mu_);
            messages_.push_back(m.payload);
            arrived_.notify_all();
          },
          stop);
    });
    WaitForSubscribers(redis_, channel_, before + 1);
  }

  // Waits until `n` messages have arrived (or 10 s) and returns what arrived.
  std::vector<std::string> WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, 10s, [&] { return messages_.size() >= n; });
    return messages_;
  }
  // Waits until a message holding `part` has arrived (or 10 s); gives whether one did.
  bool WaitForMessageWith(std::string_view part) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, 10s, [&] {
      for (const auto& m : messages_) {
        if (m.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  // What arrived so far, after a round trip that any earlier publish has finished before.
  // The settled messages that hold `part`: other publishers share a channel (the heartbeat
  // beats on the cluster channel every two seconds).
  std::vector<std::string> Settled(std::string_view part) {
    std::vector<std::string> out;
    for (auto& m : Settled()) {
      if (m.find(part) != std::string::npos) out.push_back(std::move(m));
    }
    return out;
  }
  std::vector<std::string> Settled() {
    // A PUBLISH of a marker from this connection arrives after every earlier message.
    redis_.Command({"PUBLISH", channel_, "__settled__"});
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, 10s,
                      [&] { return !messages_.empty() && messages_.back() == "__settled__"; });
    std::vector<std::string> out(messages_.begin(), messages_.end());
    if (!out.empty() && out.back() == "__settled__") out.pop_back();
    messages_.clear();
    return out;
  }

  static int Subscribers(const test_support::RedisServer& redis, const std::string& channel) {
    auto reply = redis.Command({"PUBSUB", "NUMSUB", channel});
    // "channel\n<count>"
    return std::stoi(reply.substr(reply.rfind('\n') + 1));
  }

  static void WaitForSubscribers(const test_support::RedisServer& redis, const std::string& channel,
                                 int n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Subscribers(redis, channel) >= n) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "no subscriber on " << channel;
  }

 private:
  const test_support::RedisServer& redis_;
  const std::string channel_;
  services::RedisConnection conn_{""};
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
  std::jthread thread_;
};

// The log lines written while the test runs (message and "error" field).
class LogLines {
 public:
  static LogLines& Start() {
    static LogLines* lines = [] {
      auto* l = new LogLines;
      orv::log::Shared().AddHook(
          {orv::log::Level::Error, orv::log::Level::Warning,
           orv::log::Level::Info},
          [l](const orv::log::Record& r) {
            std::string line = r.message;
            for (const auto& [k, v] : r.fields) {
              if (k == "error") line += " | " + v;
            }
            std::lock_guard lock(l->mu_);
            l->lines_.push_back(line);
          });
      return l;
    }();
    std::lock_guard lock(lines->mu_);
    lines->lines_.clear();
    return *lines;
  }
  bool Contains(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Configure([](config::Config&) {});
    log_ = &LogLines::Start();
  }
  // A fresh configuration on the test's Redis, then `edit`; the connections follow it.
  void Configure(const std::function<void(config::Config&)>& edit) {
    config::SetGlobal([&](config::Config& c) {
      c = config::Config{};
      c.RedisAddrs = {redis_.address()};
      edit(c);
    });
    services::RedisConn.Connect();
    services::NodeIDConn.Connect();
  }

  test_support::RedisServer redis_;
  LogLines* log_ = nullptr;
};

}  // namespace orv::dashboard::gatewaylink::testing
