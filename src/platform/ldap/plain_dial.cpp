/*
 * Opens a TCP connection within one time limit and hands back a blocking descriptor. DialPlain
 * resolves the host and walks the addresses, and ConnectBy makes each attempt on a non-blocking
 * socket so that poll can bound the wait. The deadline is fixed once at the start, so the
 * addresses share it.
 */
#include "platform/ldap/plain_dial.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orv::platform::ldap {
namespace {

using Clock = std::chrono::steady_clock;

// Connects `fd` to `address` by `deadline`: 0, or the errno that ended the attempt (ETIMEDOUT
// when the deadline came first).
int ConnectBy(int fd, const addrinfo& address, Clock::time_point deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired. It is computed again
    // after EINTR, so signals cannot stretch the limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    // Writable and nothing wrong: connected. Otherwise the socket says what went wrong.
    if (!(pfd.revents & (POLLERR | POLLHUP))) return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error != 0 ? error : ECONNREFUSED;
  }
}

}  // namespace

Result<int> DialPlain(const std::string& host, const std::string& port,
                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An address given as digits is taken as it is, without asking any resolver.
  hints.ai_flags |= AI_NUMERICHOST;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  // EAI_NONAME is how a host that is not numeric shows itself here; only then is the resolver
  // asked. The port must be digits in both calls.
  if (rc == EAI_NONAME) {
    hints.ai_flags &= ~AI_NUMERICHOST;
    rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  }
  if (rc != 0) {
    return Fail(::gai_strerror(rc), ErrorKind::kUnavailable);
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
  int last_error = ECONNREFUSED;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = ConnectBy(fd, *a, deadline);
    const int on = 1;
    // F_SETFL without O_NONBLOCK makes the socket blocking again; the access mode in the argument
    // is ignored by the system.
    if (last_error == 0 && ::fcntl(fd, F_SETFL, O_RDWR) == 0 &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) {
      return fd;
    }
    // errno is saved before close, which may overwrite it.
    if (last_error == 0) last_error = errno;
    ::close(fd);
    // No time is left for the remaining addresses.
    if (last_error == ETIMEDOUT) break;
  }
  return Fail(std::strerror(last_error),
              last_error == ETIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kUnavailable);
}

}  // namespace orv::platform::ldap
