/*
 * Runs ParseProxyHeader over tables of input, one test for each outcome: a whole header, one still
 * incomplete, and bytes that are refused. Text headers are written out as they stand, while binary
 * ones are mostly put together by a helper that fills in the length. Expected lengths count the
 * header alone, even where other bytes follow it.
 */
#include "platform/sockets/proxy_header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::platform::sockets {
namespace {

// The length field comes from the block's real size, high byte first, so a header built here
// always declares what it carries. 0x21 as the first argument means version 2, command 1.
std::string V2(unsigned char version_command, unsigned char family, std::string addresses) {
  std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
  out.push_back(static_cast<char>(version_command));
  out.push_back(static_cast<char>(family));
  out.push_back(static_cast<char>(addresses.size() >> 8));
  out.push_back(static_cast<char>(addresses.size() & 0xff));
  return out + addresses;
}

const std::string kV4Block("\xc0\x00\x02\x01\x0a\x00\x00\x01\x30\x39\x01\xbb", 12);

TEST(ProxyHeader, ReadsWholeHeaders) {
  // Source at offset 0, destination at 16, ports at 32 and 34; bytes left at zero make the
  // destination 2001:db8::.
  std::string v6_block(36, '\0');
  v6_block[15] = 1;                      // ::1
  v6_block[16] = '\x20', v6_block[17] = '\x01', v6_block[18] = '\x0d', v6_block[19] = '\xb8';
  v6_block[32] = '\x04', v6_block[33] = '\xd2';  // 1234
  v6_block[34] = '\x00', v6_block[35] = '\x50';  // 80
  struct Case {
    std::string data;
    std::size_t length;
    std::string source;
    std::string destination;
  } cases[] = {
      {"PROXY TCP4 192.0.2.1 10.0.0.1 12345 443\r\nGET /", 41, "192.0.2.1:12345", "10.0.0.1:443"},
      {"PROXY TCP6 ::1 2001:db8::1 1234 80\r\n", 36, "[::1]:1234", "[2001:db8::1]:80"},
      {"PROXY UNKNOWN\r\nrest", 15, "", ""},
      {"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", 35, "", ""},
      {V2(0x21, 0x11, kV4Block) + "tail", 28, "192.0.2.1:12345", "10.0.0.1:443"},
      {V2(0x21, 0x21, v6_block), 52, "[::1]:1234", "[2001:db8::]:80"},
      {V2(0x20, 0x00, ""), 16, "", ""},                           // LOCAL
      {V2(0x21, 0x11, kV4Block + std::string(4, 'x')), 32, "192.0.2.1:12345", "10.0.0.1:443"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseProxyHeader(c.data);
    // Both layers are asserted before use: the result may hold an error, and a good result may
    // still hold no header.
    ASSERT_TRUE(parsed.has_value()) << c.data << ": " << parsed.error().message;
    ASSERT_TRUE(parsed->has_value()) << c.data;
    EXPECT_EQ((*parsed)->length, c.length) << c.data;
    EXPECT_EQ((*parsed)->source, c.source) << c.data;
    EXPECT_EQ((*parsed)->destination, c.destination) << c.data;
  }
}

TEST(ProxyHeader, WaitsForTheRestOfAHeader) {
  const std::string whole_v2 = V2(0x21, 0x11, kV4Block);
  // The binary cuts fall inside the signature, one byte short of the 16-byte fixed part, and one
  // byte short of the whole 28.
  for (std::string data : {std::string("PRO"), std::string("PROXY TCP4 192.0.2.1"),
                           whole_v2.substr(0, 5), whole_v2.substr(0, 15), whole_v2.substr(0, 27)}) {
    auto parsed = ParseProxyHeader(data);
    ASSERT_TRUE(parsed.has_value()) << data;
    EXPECT_FALSE(parsed->has_value()) << data;
  }
}

TEST(ProxyHeader, RefusesWhatIsNoHeader) {
  // The declared length of 8 matches the bytes present, so the parser does not wait and refuses
  // the block for being under 12.
  std::string wrong_length = V2(0x21, 0x11, kV4Block.substr(0, 8));  // too short for IPv4
  // Written by hand because it declares 65535 bytes without carrying them; it must be refused at
  // once, not waited for.
  std::string huge("\r\n\r\n\0\r\nQUIT\n\x21\x11\xff\xff", 16);
  // The doubled blank makes six words instead of five, and the row of 100 digits puts its CRLF at
  // offset 111, beyond the 107 bytes searched.
  const std::string refused[] = {
      "GET / HTTP/1.1\r\n",
      "PROXY TCP5 1.2.3.4 1.2.3.5 1 2\r\n",
      "PROXY TCP4 1.2.3.4 1.2.3.5 1\r\n",
      "PROXY TCP4 1.2.3.400 1.2.3.5 1 2\r\n",
      "PROXY TCP4 ::1 1.2.3.5 1 2\r\n",
      "PROXY TCP4 1.2.3.4 1.2.3.5 65536 2\r\n",
      "PROXY TCP4 1.2.3.4 1.2.3.5 -1 2\r\n",
      "PROXY TCP4 1.2.3.4  1.2.3.5 1 2\r\n",
      "PROXY TCP4 " + std::string(100, '1') + "\r\n",
      wrong_length,
      huge,
      V2(0x11, 0x11, kV4Block),  // version 1 in the binary form
      V2(0x23, 0x11, kV4Block),  // unknown command
      V2(0x21, 0x51, kV4Block),  // unknown family
  };
  for (const auto& data : refused) {
    auto parsed = ParseProxyHeader(data);
    ASSERT_FALSE(parsed.has_value()) << data;
    EXPECT_EQ(parsed.error().kind, ErrorKind::kInvalidArgument);
    EXPECT_TRUE(parsed.error().message.starts_with("PROXY protocol: ")) << parsed.error().message;
  }
}

}  // namespace
}  // namespace orv::platform::sockets
