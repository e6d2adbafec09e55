// libFuzzer target: Base64 decoding (tokens, CSRF cookies, keys and certificates come in as
// Base64) against a plain decoder that takes six bits at a time: the same bytes or the same
// refusal, padded and unpadded, into fresh room and into room that held the last input; a
// text that decodes is the encoding of what it decodes to; the lenient prefix decoding stops
// at the first group that does not decode; any bytes encode and decode back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base64/base64.hpp"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padding only ends a padded text and makes its length a multiple of four; the bits left over
// after the last whole byte are zero.
std::optional<std::string> PlainDecode(std::string_view text, bool padded) {
  std::size_t length = text.size();
  if (padded) {
    length = text.find('=');
    if (length == std::string_view::npos) length = text.size();
    for (std::size_t i = length; i < text.size(); ++i) {
      if (text[i] != '=') return std::nullopt;
    }
    if (text.size() % 4 != 0 || text.size() - length != (4 - length % 4) % 4) return std::nullopt;
  }
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto at = kAlphabet.find(text[i]);
    if (at == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(at);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>(bits >> held & 0xff));
    }
  }
  if (held >= 6 || (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

std::string PlainPrefix(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::string_view group = text.substr(at, 4);
    if (group.find('=') != std::string_view::npos && at + 4 < text.size()) break;
    auto bytes = PlainDecode(group, true);
    if (!bytes) break;
    out += *bytes;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace base64 = orv::base64;
  static std::string room;  // holds what the last input decoded to
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto padded = base64::StdDecode(text);
  if (padded != PlainDecode(text, true)) __builtin_trap();
  if (padded && base64::StdEncode(*padded) != text) __builtin_trap();
  const bool into = base64::StdDecodeInto(text, room);
  if (into != padded.has_value() || (into && room != *padded)) __builtin_trap();

  const auto raw = base64::RawStdDecode(text);
  if (raw != PlainDecode(text, false)) __builtin_trap();
  if (raw && base64::RawStdEncode(*raw) != text) __builtin_trap();

  if (base64::StdDecodePrefix(text) != PlainPrefix(text)) __builtin_trap();

  if (base64::StdDecode(base64::StdEncode(text)) != text) __builtin_trap();
  if (base64::RawStdDecode(base64::RawStdEncode(text)) != text) __builtin_trap();
  return 0;
}
