// Built on its own (outside the unity batches): the kernel's full `tcp_info` comes from
// <linux/tcp.h>, which cannot share a file with the C library's <netinet/tcp.h>.
#include "platform/redis/tcp_acknowledged.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace orv::platform::redis {

std::optional<std::uint64_t> BytesAcknowledged(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older kernel fills less of the structure.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}

}  // namespace orv::platform::redis
