/*
 * Checks ProxyHeaderLength on whole, cut and foreign input, with data following the header where
 * it is whole.
 */
#include "gatewaylib/uptime/proxy_header.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::uptime {
namespace {

std::string V2(std::string addresses) {
  // The explicit length keeps the NUL byte inside the literal.
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += '\x21';  // version 2, PROXY
  h += '\x11';  // TCP over IPv4
  h += static_cast<char>(addresses.size() >> 8);
  h += static_cast<char>(addresses.size() & 0xff);
  return h + addresses;
}

TEST(ProxyHeader, LengthOfTheHeaderAtTheStart) {
  std::string v1 = "PROXY TCP4 192.0.2.1 192.0.2.2 56324 443\r\n";
  // Twelve address bytes make a 28-byte header; the cut at 14 ends before the length field, the
  // one at 20 after it but inside the addresses.
  std::string v2 = V2(std::string(12, '\x01'));
  struct Case {
    std::string data;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {v1 + "pong", v1.size()},
      {v1.substr(0, 20), std::nullopt},  // incomplete
      {"PRO", std::nullopt},
      {"pong", 0},
      {"PROXY " + std::string(200, 'x'), 0},  // no line end where one must be
      {v2 + "pong", v2.size()},
      {v2.substr(0, 14), std::nullopt},
      {v2.substr(0, 20), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyHeaderLength(c.data), c.length) << c.data.size();
  }
}

}  // namespace
}  // namespace orv::gatewaylib::uptime
