/*
 * A background thread reads one connection's MONITOR feed, turns each line into plain command text
 * and appends it to a list guarded by a mutex. Since the feed runs on its own, Take() sends a
 * numbered ECHO over a second connection and waits until that ECHO turns up in the list; what
 * stands before it ran earlier. The constructor enters MONITOR mode before it starts the thread,
 * and the destructor interrupts the connection before it joins.
 */
#pragma once
// Watches the commands a Redis server runs (MONITOR), for tests that check a command sequence.
//
//   RedisMonitor monitor(redis.address());
//   store.SetKey("a", "b", 30);
//   EXPECT_EQ(monitor.Take(), (std::vector<std::string>{"SET a b EX 30", "EXPIRE a 30"}));
//
// Take() returns the commands seen since the last Take(), arguments joined by one space,
// without connection housekeeping (PING, SELECT, AUTH, CLIENT, HELLO, INFO, CLUSTER).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/redis/connection.hpp"

namespace orv::test_support {

class RedisMonitor {
 public:
  explicit RedisMonitor(const std::string& address) : address_(address) {
    platform::redis::ConnectParams params;
    params.address = address;
    auto opened = platform::redis::Connection::Open(params);
    if (!opened) throw std::runtime_error("MONITOR connection: " + opened.error().message);
    connection_ = std::move(*opened);
    std::vector<platform::redis::Reply> ok;
    connection_->Queue({"MONITOR"});
    if (auto st = connection_->Exchange(1, ok); !st) throw std::runtime_error("MONITOR failed");
    // Started last, so that the reply to MONITOR has already been consumed and the thread sees
    // feed lines only.
    reader_ = std::thread([this] { Read(); });
  }
  ~RedisMonitor() {
    // Read() leaves its loop only when a read fails, so the interrupt has to come before the join.
    connection_->Interrupt();
    reader_.join();
  }
  RedisMonitor(const RedisMonitor&) = delete;
  RedisMonitor& operator=(const RedisMonitor&) = delete;

  // The commands run since the last call, in order.
  std::vector<std::string> Take() {
    // The number keeps markers apart: the first call waits for "ECHO monitor-mark-1", the second
    // for "ECHO monitor-mark-2".
    std::string marker = "monitor-mark-" + std::to_string(++marks_);
    SendMarker(marker);
    std::unique_lock lock(mu_);
    // The wait releases mu_, which the reader needs to append; after 5 seconds without the marker
    // the call throws and leaves seen_ as it was.
    bool seen = arrived_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& c : seen_) {
        if (c == "ECHO " + marker) return true;
      }
      return false;
    });
    if (!seen) throw std::runtime_error("MONITOR marker never arrived");
    std::vector<std::string> taken;
    for (auto& c : seen_) {
      if (c == "ECHO " + marker) break;
      taken.push_back(std::move(c));
    }
    seen_.clear();
    return taken;
  }

 private:
  // The main connection is taken up by the feed, so the ECHO goes over one opened for this call.
  void SendMarker(const std::string& marker) {
    platform::redis::ConnectParams params;
    params.address = address_;
    auto opened = platform::redis::Connection::Open(params);
    if (!opened) throw std::runtime_error("marker connection: " + opened.error().message);
    std::vector<platform::redis::Reply> out;
    (*opened)->Queue({"ECHO", marker});
    (void)(*opened)->Exchange(1, out);
  }

  void Read() {
    for (;;) {
      platform::redis::Reply line;
      if (!connection_->ReadUnlimited(line)) return;
      std::string command = Parse(line.str);
      static const std::set<std::string> kHousekeeping = {"PING",  "SELECT", "AUTH",    "CLIENT",
                                                          "HELLO", "INFO",   "CLUSTER", "READONLY"};
      // Without a space find gives npos and substr keeps the whole text, so a bare "PING" is
      // recognised too.
      std::string name = command.substr(0, command.find(' '));
      if (command.empty() || kHousekeeping.contains(name)) continue;
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(command));
      arrived_.notify_all();
    }
  }

  // `1700000000.123 [0 127.0.0.1:5555] "SET" "k" "v"` -> `SET k v`.
  static std::string Parse(const std::string& line) {
    std::string out;
    // The arguments start after the "] " that ends the client's address; a line without it yields
    // an empty string, which Read() skips.
    auto at = line.find("] ");
    if (at == std::string::npos) return out;
    bool quoted = false;
    for (std::size_t i = at + 2; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && quoted && i + 1 < line.size()) {
        // A backslash inside quotes is dropped and the next character kept, so "a\"b" in the feed
        // becomes a"b and the inner quote does not end the argument.
        out.push_back(line[++i]);
      } else if (c == ' ' && !quoted) {
        out.push_back(' ');
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  std::string address_;
  std::unique_ptr<platform::redis::Connection> connection_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
  int marks_ = 0;
};

}  // namespace orv::test_support
