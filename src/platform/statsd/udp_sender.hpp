#pragma once
// One UDP socket that sends datagrams to one address, resolved once when it is opened.
#include <sys/socket.h>

#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::statsd {

class UdpSender {
 public:
  // `address` is "host:port" (or "[v6]:port"); the socket is bound to an ephemeral port on
  // all local addresses of the resolved address's family.
  static Result<UdpSender> Open(std::string_view address);

  UdpSender(UdpSender&& other) noexcept;
  UdpSender& operator=(UdpSender&&) = delete;
  UdpSender(const UdpSender&) = delete;
  ~UdpSender();

  // Sends one datagram; whether it left is not reported (StatsD is fire-and-forget).
  void Send(std::string_view datagram) const;

 private:
  UdpSender() = default;
  int fd_ = -1;
  sockaddr_storage address_{};
  socklen_t address_size_ = 0;
};

}  // namespace orv::platform::statsd
