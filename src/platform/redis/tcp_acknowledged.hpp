#pragma once
// How many sequence numbers of a TCP socket's sending side its peer has acknowledged, the
// kernel's count since the connection opened: the bytes written plus one for the SYN of a
// connection this end opened. None when the socket cannot tell.
#include <cstdint>
#include <optional>

namespace orv::platform::redis {

std::optional<std::uint64_t> BytesAcknowledged(int fd);

}  // namespace orv::platform::redis
