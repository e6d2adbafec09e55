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

// A character's six bits already in their place within a group's 24, for each of the four
// places; a character outside the alphabet sets a bit above the 24 instead.
constexpr std::uint32_t kOutside = 1u << 31;
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakePlaced() {
  std::array<std::array<std::uint32_t, 256>, 4> placed{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t c = 0; c < 256; ++c) {
      const int v = kReverse[c];
      placed[place][c] = v < 0 ? kOutside : static_cast<std::uint32_t>(v) << (18 - 6 * place);
    }
  }
  return placed;
}
constexpr auto kPlaced = MakePlaced();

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
  // Four characters make three bytes; a last group of two or three makes one or two, and the
  // bits they leave over must be zero, so that every text has exactly one decoding.
  const std::size_t groups = text.size() / 4;
  const std::size_t rest = text.size() % 4;
  if (rest == 1) return false;
  const std::size_t size = groups * 3 + (rest > 0 ? rest - 1 : 0);
  bool valid = true;
  // Written into room that is not filled first; the size kept is our own (the room handed to
  // the operation may be larger), none at all when the text is not valid.
  out.resize_and_overwrite(size, [&](char* to, std::size_t) -> std::size_t {
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    auto value = [&](std::size_t i) { return static_cast<int>(kReverse[from[i]]); };
    for (std::size_t g = 0; g < groups; ++g, from += 4, to += 3) {
      const std::uint32_t v =
          kPlaced[0][from[0]] | kPlaced[1][from[1]] | kPlaced[2][from[2]] | kPlaced[3][from[3]];
      if ((v & kOutside) != 0) {  // a character outside the alphabet
        valid = false;
        return 0;
      }
      to[0] = static_cast<char>(v >> 16);
      to[1] = static_cast<char>(v >> 8 & 0xff);
      to[2] = static_cast<char>(v & 0xff);
    }
    if (rest == 2) {
      const int a = value(0), b = value(1);
      valid = (a | b) >= 0 && (b & 0x0f) == 0;
      if (valid) to[0] = static_cast<char>(a << 2 | b >> 4);
    } else if (rest == 3) {
      const int a = value(0), b = value(1), c = value(2);
      valid = (a | b | c) >= 0 && (c & 0x03) == 0;
      if (valid) {
        to[0] = static_cast<char>(a << 2 | b >> 4);
        to[1] = static_cast<char>((b & 0x0f) << 4 | c >> 2);
      }
    }
    return valid ? size : 0;
  });
  return valid;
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
