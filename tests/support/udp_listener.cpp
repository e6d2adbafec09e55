/*
 * Collects the datagrams sent to a loopback port on a background thread and lets a test wait for
 * them. The constructor binds the socket and starts the thread, which appends to a shared list
 * under a mutex and signals a condition variable after each append. The readers take the same
 * mutex and return copies, so a result stays as it was while more datagrams arrive.
 */
#include "tests/support/udp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace orv::test_support {
namespace {

void SplitLines(const std::string& datagram, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start < datagram.size()) {
    auto end = datagram.find('\n', start);
    if (end == std::string::npos) end = datagram.size();
    out.push_back(datagram.substr(start, end - start));
    // Steps over the line feed: "a\nb\n" gives "a" and "b" with no empty last line, while "a\n\nb"
    // gives an empty one in the middle.
    start = end + 1;
  }
}

}  // namespace

UdpListener::UdpListener() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("udp listener: cannot bind on loopback");
  }
  // Room for bursts: a test may send thousands of datagrams before reading them.
  int size = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // The bind left the port at 0, so the system chose one; getsockname reads it back.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { Receive(stop); });
}

UdpListener::~UdpListener() {
  // The thread must have ended before the socket is closed, as it polls and reads that descriptor.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void UdpListener::Receive(std::stop_token stop) {
  std::string buf(65536, '\0');
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    // Waking every 20 ms lets the loop see a stop request when nothing arrives.
    if (::poll(&p, 1, 20) <= 0) continue;
    const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) continue;
    {
      std::lock_guard lock(mu_);
      datagrams_.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    arrived_.notify_all();
  }
}

std::vector<std::string> UdpListener::Datagrams() const {
  std::lock_guard lock(mu_);
  return datagrams_;
}

std::vector<std::string> UdpListener::WaitFor(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  arrived_.wait_for(lock, limit, [&] { return datagrams_.size() >= count; });
  return datagrams_;
}

bool UdpListener::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, limit, [&] {
    std::vector<std::string> lines;
    for (const auto& d : datagrams_) SplitLines(d, lines);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  });
}

std::vector<std::string> UdpListener::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  for (const auto& d : datagrams_) SplitLines(d, lines);
  return lines;
}

}  // namespace orv::test_support
