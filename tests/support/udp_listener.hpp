#pragma once
// A UDP socket on a free loopback port that keeps every datagram it receives (for tests of
// metrics sent over UDP).
//
//   orv::test_support::UdpListener statsd;
//   ... send to statsd.address() ...
//   auto datagrams = statsd.WaitFor(2);   // at least 2 datagrams, or what came in the wait
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test_support {

class UdpListener {
 public:
  UdpListener();
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every datagram so far, in arrival order.
  std::vector<std::string> Datagrams() const;
  // Waits until at least `count` datagrams have arrived or `limit` has passed; gives them all.
  std::vector<std::string> WaitFor(std::size_t count,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until some datagram holds `line` as one of its lines; gives whether one did.
  bool WaitForLine(const std::string& line,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  // All lines of all datagrams so far, without their line feeds.
  std::vector<std::string> Lines() const;

 private:
  void Receive(std::stop_token stop);

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> datagrams_;
  std::jthread thread_;
};

}  // namespace orv::test_support
