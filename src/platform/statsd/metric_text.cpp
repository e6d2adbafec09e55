/*
 * Appends sanitised key parts and numbers to the caller's string and leaves what it already holds.
 * Numbers go through std::to_chars, which ignores the locale, so the decimal mark is always a
 * point.
 */
#include "platform/statsd/metric_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace orv::platform::statsd {
namespace {

constexpr std::array<bool, 256> MakeKeyAlphabet() {
  std::array<bool, 256> allowed{};
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  allowed['-'] = allowed['.'] = allowed['_'] = true;
  return allowed;
}
constexpr auto kKeyAlphabet = MakeKeyAlphabet();

template <class... Args>
void AppendChars(std::string& out, Args... args) {
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), args...);
  if (ec == std::errc()) out.append(buf.data(), end);
}

}  // namespace

void SanitizeKey(std::string& out, std::string_view part) {
  const std::size_t start = out.size();
  out.append(part);
  for (std::size_t i = start; i < out.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    if (!kKeyAlphabet[static_cast<unsigned char>(out[i])]) out[i] = '$';
  }
}

void WriteNanosToTimingBuf(std::string& out, std::int64_t nanos) {
  constexpr std::int64_t kNanosPerMilli = 1'000'000;
  // 9'999'999 ns is below the limit and rounds to "10.00", while 10'000'000 gives "10".
  if (nanos >= 10 * kNanosPerMilli) {
    AppendChars(out, nanos / kNanosPerMilli);
    return;
  }
  AppendChars(out, static_cast<double>(nanos) / kNanosPerMilli, std::chars_format::fixed, 2);
}

void WriteGauge(std::string& out, double value) {
  if (value >= 0.1 || value <= -0.1) {
    AppendChars(out, value, std::chars_format::fixed, 2);
  } else {
    // Two digits would turn 0.0625 into "0.06"; without a precision to_chars keeps "0.0625".
    AppendChars(out, value, std::chars_format::fixed);
  }
}

}  // namespace orv::platform::statsd
