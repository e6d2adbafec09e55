#include "lib/base64/base64.hpp"

#include <array>
#include <cstdint>

namespace orv::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeReverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return r;
}
constexpr auto kReverse = MakeReverse();

std::string Encode(std::string_view data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

bool DecodeInto(std::string_view text, bool padded, std::string& out) {
  out.clear();
  if (padded) {
    if (text.size() % 4 != 0) return false;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
    if (pads > 0 && text.size() % 4 + pads != 4) return false;
  }
  if (text.size() % 4 == 1) return false;
  out.resize(text.size() * 3 / 4);
  char* to = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *to++ = static_cast<char>(acc >> bits & 0xff);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  // The bits left over must be zero, so every text has exactly one decoding.
  return (acc & ((1u << bits) - 1)) == 0;
}

std::optional<std::string> Decode(std::string_view text, bool padded) {
  std::string out;
  if (!DecodeInto(text, padded, out)) return std::nullopt;
  return out;
}

}  // namespace

std::string StdDecodePrefix(std::string_view text) {
  std::string out;
  std::string group;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    // A group of padding can only end the text.
    std::string_view quantum = text.substr(at, 4);
    bool last = at + 4 >= text.size();
    if (quantum.find('=') != std::string_view::npos && !last) break;
    if (!DecodeInto(quantum, true, group)) break;
    out += group;
  }
  return out;
}

std::string StdEncode(std::string_view data) { return Encode(data, true); }
std::optional<std::string> StdDecode(std::string_view text) { return Decode(text, true); }
bool StdDecodeInto(std::string_view text, std::string& out) { return DecodeInto(text, true, out); }
std::string RawStdEncode(std::string_view data) { return Encode(data, false); }
std::optional<std::string> RawStdDecode(std::string_view text) { return Decode(text, false); }

}  // namespace orv::base64
