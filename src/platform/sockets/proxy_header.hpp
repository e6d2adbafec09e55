#pragma once
// The PROXY protocol header a load balancer puts ahead of a connection's own bytes: version 1
// (a text line) or version 2 (binary), naming the client the balancer accepted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::sockets {

struct ProxyHeader {
  std::size_t length = 0;   // the bytes the header takes at the start of the stream
  std::string source;       // the client's "ip:port" ("[ip]:port" for IPv6); empty when the
                            // header names none (v1 UNKNOWN, v2 LOCAL or another family)
  std::string destination;  // the address the client connected to, in the same form
};

// The most bytes a header this reader accepts may take.
inline constexpr std::size_t kMaxProxyHeader = 16 + 216;

// The header at the start of `data`; nullopt while `data` is the beginning of one still
// incomplete; an error for bytes that are no header, or a malformed one.
Result<std::optional<ProxyHeader>> ParseProxyHeader(std::string_view data);

}  // namespace orv::platform::sockets
