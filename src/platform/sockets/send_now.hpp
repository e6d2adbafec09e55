#pragma once
// A write of a few buffers tried once, straight away, without waiting for the socket: for a
// message of ordinary size, which a socket with room takes whole, the caller learns at once
// that it has gone, with no write operation queued on the event loop and no turn of the loop
// for its completion. What the socket did not take is the caller's to write the usual way.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstddef>

namespace orv::platform::sockets {

// Writes what `socket` takes now of `buffers` (no signal for a peer that has gone): the bytes
// taken, 0 when it has no room; `ec` is set when the write failed.
template <std::size_t N>
std::size_t SendNow(int socket, const std::array<boost::asio::const_buffer, N>& buffers,
                    boost::system::error_code& ec) {
  std::array<iovec, N> parts{};
  for (std::size_t i = 0; i < N; ++i) {
    parts[i].iov_base = const_cast<void*>(buffers[i].data());
    parts[i].iov_len = buffers[i].size();
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = parts.size();
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  ec = {};
  if (sent >= 0) return static_cast<std::size_t>(sent);
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
  }
  return 0;
}

// `buffers` without their first `done` bytes.
template <std::size_t N>
void DropFront(std::array<boost::asio::const_buffer, N>& buffers, std::size_t done) {
  for (auto& buffer : buffers) {
    const std::size_t skip = done < buffer.size() ? done : buffer.size();
    buffer += skip;
    done -= skip;
  }
}

}  // namespace orv::platform::sockets
