/*
 * Tells from the first bytes which of two header forms a connection opens with, then hands the
 * data to the parser for that form. There are three outcomes: an error, an empty optional meaning
 * more bytes are needed, or a header whose length marks where the connection's own bytes start.
 * Nothing is kept between calls, so data must start at the first byte of the stream each time.
 * Both parsers write addresses through the same helper, so their results look alike.
 */
#include "platform/sockets/proxy_header.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace orv::platform::sockets {
namespace {

constexpr std::string_view kV1 = "PROXY ";
constexpr std::size_t kV1Max = 107;  // the longest version 1 line, CRLF included
// The explicit length is needed because the signature contains a NUL; built from the bare literal,
// the view would stop after four bytes.
constexpr std::string_view kV2("\r\n\r\n\0\r\nQUIT\n", 12);

std::unexpected<Error> Malformed(std::string_view why) {
  return std::unexpected(
      Error("PROXY protocol: " + std::string(why), ErrorKind::kInvalidArgument));
}

// Whether `data` and `sig` agree on their common length.
bool Agrees(std::string_view data, std::string_view sig) {
  // Comparing only the shared length lets "PRO" pass as a possible beginning, so callers must
  // still check that the whole signature has arrived.
  std::size_t n = std::min(data.size(), sig.size());
  return data.substr(0, n) == sig.substr(0, n);
}

// The brackets keep the port's colon apart from those of an IPv6 address: "::1" with 1234 gives
// "[::1]:1234".
std::string Joined(const std::string& host, bool v6, std::uint16_t port) {
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A textual address of the family, rewritten in its canonical form; nullopt when it is none.
std::optional<std::string> CanonicalAddress(std::string_view text, int family) {
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN];
  // inet_pton needs a terminated string, while the view points into the middle of a line.
  std::string copy(text);
  if (inet_pton(family, copy.c_str(), bytes) != 1) return std::nullopt;
  if (!inet_ntop(family, bytes, out, sizeof out)) return std::nullopt;
  return std::string(out);
}

std::optional<std::uint16_t> Port(std::string_view text) {
  unsigned value = 0;
  // Five digits at most cannot overflow the unsigned value; "0" passes but "080" does not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "80x"; 65536 has five digits and is stopped
  // only by the range check.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<std::optional<ProxyHeader>> ParseV1(std::string_view data) {
  // The CRLF must lie wholly within the first 107 bytes. Without one, 106 bytes still wait for
  // more and 107 are refused, which bounds what a caller has to buffer.
  const std::size_t end = data.substr(0, kV1Max).find("\r\n");
  if (end == std::string_view::npos) {
    if (data.size() >= kV1Max) return Malformed("version 1 header too long");
    return std::optional<ProxyHeader>();
  }
  ProxyHeader header;
  header.length = end + 2;
  std::vector<std::string_view> words;
  // This cannot underflow: the caller has matched the prefix, which holds no CR, so end is at
  // least 6.
  std::string_view line = data.substr(kV1.size(), end - kV1.size());
  // Two blanks in a row yield an empty word, which then upsets the count or the address check
  // below.
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  if (words.empty()) return Malformed("version 1 header without protocol");
  // Returned before the word count is checked, so whatever follows UNKNOWN is ignored, though the
  // length still covers it.
  if (words[0] == "UNKNOWN") return std::optional<ProxyHeader>(std::move(header));
  const bool v6 = words[0] == "TCP6";
  if (!v6 && words[0] != "TCP4") return Malformed("unknown version 1 protocol");
  if (words.size() != 5) return Malformed("version 1 header needs four addresses and ports");
  const int family = v6 ? AF_INET6 : AF_INET;
  auto source = CanonicalAddress(words[1], family);
  auto destination = CanonicalAddress(words[2], family);
  auto source_port = Port(words[3]);
  auto destination_port = Port(words[4]);
  if (!source || !destination) return Malformed("bad version 1 address");
  if (!source_port || !destination_port) return Malformed("bad version 1 port");
  header.source = Joined(*source, v6, *source_port);
  header.destination = Joined(*destination, v6, *destination_port);
  return std::optional<ProxyHeader>(std::move(header));
}

Result<std::optional<ProxyHeader>> ParseV2(std::string_view data) {
  // The fixed part is the 12 signature bytes, one byte each for version with command and family
  // with transport, and two for the length.
  if (data.size() < 16) return std::optional<ProxyHeader>();
  // Plain char may be signed; without the cast a byte such as 0xff would turn negative and spoil
  // the shifts and the length.
  const auto byte = [&data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  if ((byte(12) >> 4) != 2) return Malformed("unknown version 2 version");
  const unsigned command = byte(12) & 0x0f;
  if (command > 1) return Malformed("unknown version 2 command");
  const std::size_t length = (std::size_t{byte(14)} << 8) | byte(15);
  // Checked before waiting for the block, so an oversized length is refused from the first 16
  // bytes alone.
  if (16 + length > kMaxProxyHeader) return Malformed("version 2 header too long");
  if (data.size() < 16 + length) return std::optional<ProxyHeader>();
  ProxyHeader header;
  header.length = 16 + length;
  if (command == 0) return std::optional<ProxyHeader>(std::move(header));  // LOCAL
  const unsigned family = byte(13) >> 4;
  const unsigned transport = byte(13) & 0x0f;
  if (transport > 2) return Malformed("unknown version 2 transport");
  const auto* at = reinterpret_cast<const unsigned char*>(data.data()) + 16;
  const auto port = [at](std::size_t i) {
    // Ports arrive high byte first: 0x30 0x39 is 12345.
    return static_cast<std::uint16_t>((at[i] << 8) | at[i + 1]);
  };
  char text[INET6_ADDRSTRLEN];
  if (family == 1) {  // IPv4: two addresses of 4 bytes, two ports
    // A longer block is accepted: with length 16 the addresses use 12 bytes, and the other 4 are
    // skipped as part of header.length.
    if (length < 12) return Malformed("version 2 address block too short");
    inet_ntop(AF_INET, at, text, sizeof text);
    header.source = Joined(text, false, port(8));
    // The text buffer can be reused because Joined has already copied the source out of it.
    inet_ntop(AF_INET, at + 4, text, sizeof text);
    header.destination = Joined(text, false, port(10));
  } else if (family == 2) {  // IPv6: two addresses of 16 bytes, two ports
    if (length < 36) return Malformed("version 2 address block too short");
    inet_ntop(AF_INET6, at, text, sizeof text);
    header.source = Joined(text, true, port(32));
    inet_ntop(AF_INET6, at + 16, text, sizeof text);
    header.destination = Joined(text, true, port(34));
  } else if (family > 3) {
    return Malformed("unknown version 2 address family");
  }
  // UNSPEC and UNIX name no client address.
  return std::optional<ProxyHeader>(std::move(header));
}

}  // namespace

// The two signatures differ in their first byte, so one byte is enough to settle which form can
// follow, and at most one branch is taken.
Result<std::optional<ProxyHeader>> ParseProxyHeader(std::string_view data) {
  if (data.empty()) return std::optional<ProxyHeader>();
  if (Agrees(data, kV1)) {
    if (data.size() < kV1.size()) return std::optional<ProxyHeader>();
    return ParseV1(data);
  }
  if (Agrees(data, kV2)) {
    if (data.size() < kV2.size()) return std::optional<ProxyHeader>();
    return ParseV2(data);
  }
  return Malformed("no header");
}

}  // namespace orv::platform::sockets
