/*
 * Recognises a PROXY header in bytes that may still be arriving: a beginning that fits a signature
 * asks for more, a mismatch gives 0, and a whole header gives its length.
 */
#include "gatewaylib/uptime/proxy_header.hpp"

namespace orv::gatewaylib::uptime {
namespace {

constexpr std::string_view kV1 = "PROXY ";
constexpr std::size_t kV1Max = 107;  // the longest version 1 line, CRLF included
constexpr std::string_view kV2("\r\n\r\n\0\r\nQUIT\n", 12);

// Whether `data` and `sig` agree on their common length.
bool Agrees(std::string_view data, std::string_view sig) {
  std::size_t n = std::min(data.size(), sig.size());
  return data.substr(0, n) == sig.substr(0, n);
}

}  // namespace

std::optional<std::size_t> ProxyHeaderLength(std::string_view data) {
  if (data.empty()) return std::nullopt;
  if (Agrees(data, kV1)) {
    if (data.size() < kV1.size()) return std::nullopt;
    auto end = data.substr(0, kV1Max).find("\r\n");
    if (end != std::string_view::npos) return end + 2;
    // Below 107 bytes the line end may still come; from there on it cannot.
    return data.size() < kV1Max ? std::nullopt : std::optional<std::size_t>(0);
  }
  if (Agrees(data, kV2)) {
    if (data.size() < 16) return std::nullopt;
    // Big-endian: bytes 00 0c give 12, so the whole header takes 28 bytes.
    std::size_t length =
        (static_cast<unsigned char>(data[14]) << 8) | static_cast<unsigned char>(data[15]);
    if ((static_cast<unsigned char>(data[12]) >> 4) != 2) return 0;
    if (16 + length > kProxyHeaderBuffer) return 0;
    if (data.size() < 16 + length) return std::nullopt;
    return 16 + length;
  }
  return 0;
}

}  // namespace orv::gatewaylib::uptime
