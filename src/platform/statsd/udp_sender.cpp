/*
 * Resolves an address text, opens and binds a UDP socket of the same family, and keeps both for
 * later sends. Open reports its failures to the caller; Send then reuses the stored address
 * without another lookup. The descriptor has one owner at a time and is closed when that owner is
 * destroyed.
 */
#include "platform/statsd/udp_sender.hpp"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "lib/netaddr/host_port.hpp"

namespace orv::platform::statsd {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

Result<UdpSender> UdpSender::Open(std::string_view address) {
  auto split = netaddr::SplitHostPort(address);
  if (!split) return std::unexpected(split.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  // The hints leave out AI_PASSIVE, so a null host resolves to the loopback address.
  const char* host = split->host.empty() ? nullptr : split->host.c_str();
  if (int rc = getaddrinfo(host, split->port.c_str(), &hints, &found); rc != 0) {
    return Fail("resolve udp address " + std::string(address) + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> resolved(found);

  // From here on the sender owns the descriptor, so an early return below closes it through the
  // destructor.
  UdpSender sender;
  sender.fd_ = ::socket(resolved->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (sender.fd_ < 0) return Fail(std::string("open udp socket: ") + std::strerror(errno));
  sockaddr_storage any{};
  any.ss_family = static_cast<sa_family_t>(resolved->ai_family);  // all zero: any address, port 0
  const socklen_t any_size =
      resolved->ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(sender.fd_, reinterpret_cast<const sockaddr*>(&any), any_size) != 0) {
    return Fail(std::string("bind udp socket: ") + std::strerror(errno));
  }
  // Copied because the resolved list is freed on return; only its first entry is used.
  std::memcpy(&sender.address_, resolved->ai_addr, resolved->ai_addrlen);
  sender.address_size_ = resolved->ai_addrlen;
  return sender;
}

UdpSender::UdpSender(UdpSender&& other) noexcept
    : fd_(other.fd_), address_(other.address_), address_size_(other.address_size_) {
  // Keeps the moved-from object's destructor from closing the descriptor that this object now
  // holds.
  other.fd_ = -1;
}

UdpSender::~UdpSender() {
  if (fd_ >= 0) ::close(fd_);
}

void UdpSender::Send(std::string_view datagram) const {
  (void)::sendto(fd_, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&address_), address_size_);
}

}  // namespace orv::platform::statsd
