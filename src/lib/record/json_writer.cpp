/*
 * Appends strings and numbers to a caller's buffer as JSON text, and lays out existing JSON text
 * with line breaks and indentation. The Append functions add to the end of out and leave what is
 * already there, so a caller can build a document piece by piece. String writing rests on one
 * table of bytes that need no escape: a fast scan finds the leading run of such bytes, and a
 * slower loop handles the rest.
 */
#include "lib/record/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/utf8/utf8.hpp"

namespace orv::record {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII, none of '"', '\\', '<', '>', '&'.
constexpr auto kPlain = [] {
  // Control bytes and everything from 0x80 up stay 0, which sends them to the slow loop; 0x7F
  // counts as plain.
  std::array<std::uint8_t, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = 1;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = 0;
  return plain;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
bool IsPlain(char c) { return kPlain[static_cast<unsigned char>(c)] != 0; }

// The number of plain bytes `text` starts with.
std::size_t PlainPrefix(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Tests eight bytes with one branch. A block with any non-plain byte ends this loop, and the
  // byte loop below finds the exact spot.
  for (; end - p >= 8; p += 8) {
    if (!(kPlain[static_cast<unsigned char>(p[0])] & kPlain[static_cast<unsigned char>(p[1])] &
          kPlain[static_cast<unsigned char>(p[2])] & kPlain[static_cast<unsigned char>(p[3])] &
          kPlain[static_cast<unsigned char>(p[4])] & kPlain[static_cast<unsigned char>(p[5])] &
          kPlain[static_cast<unsigned char>(p[6])] & kPlain[static_cast<unsigned char>(p[7])])) {
      break;
    }
  }
  while (p != end && IsPlain(*p)) ++p;
  return static_cast<std::size_t>(p - text.data());
}

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 15]);
  out.push_back(kHex[(code >> 8) & 15]);
  out.push_back(kHex[(code >> 4) & 15]);
  out.push_back(kHex[code & 15]);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  const std::size_t plain = PlainPrefix(s);
  if (plain == s.size()) {  // most texts: one copy between the quotes
    const std::size_t at = out.size();
    const std::size_t size = at + s.size() + 2;
    // The size is ours, not the callback's second argument: this library's string hands it
    // the grown capacity when it has to grow.
    out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
      buf[at] = '"';
      std::memcpy(buf + at + 1, s.data(), s.size());
      buf[size - 1] = '"';
      return size;
    });
    return;
  }
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = plain;
  // Bytes from start up to i are accepted but not yet copied. Each escape flushes them first and
  // then moves start past the character it replaced.
  auto flush = [&](std::size_t end) { out.append(s.data() + start, end - start); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (IsPlain(s[i])) {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Reached by the remaining control bytes and by '<', '>' and '&'.
        default:
          AppendUnicodeEscape(out, c);
      }
      start = ++i;
      continue;
    }
    char32_t code;
    std::size_t n = utf8::SequenceLength(s, i, code);
    // Only one byte is skipped, so each invalid byte gets its own replacement and scanning resumes
    // at the next.
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // JSON allows these two separators raw, but older JavaScript treats them as line ends inside
    // string literals.
    if (code == 0x2028 || code == 0x2029) {
      flush(i);
      AppendUnicodeEscape(out, code);
      start = i + n;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

void AppendJsonInt(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJsonUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJsonDouble(std::string& out, double v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Exponent form, shortest digits, two-digit exponent at least ("1e-07").
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string e(buf, r.ptr);
    auto epos = e.find('e');
    // For "1e-07" the zero is erased and, the exponent being negative, put back; "1e+21" has no
    // leading zero and passes unchanged.
    if (epos != std::string::npos && e.size() - epos == 4 && e[epos + 2] == '0') {
      e.erase(epos + 2, 1);
      if (e.size() - epos == 3 && e[epos + 1] == '-') e.insert(epos + 2, "0");
    }
    out += e;
    return;
  }
  // Large enough for this range: at most 21 digits and a sign, or about 25 characters near 1e-6.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// Works on characters without parsing, so s must already be valid JSON.
std::string IndentJson(std::string_view s, std::string_view indent) {
  std::string out;
  out.reserve(s.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out += indent;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped character along with its backslash, so \" does not end the string.
      if (c == '\\' && i + 1 < s.size())
        out.push_back(s[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // Looks only at the very next byte, so an empty container stays on one line when nothing
        // separates its brackets.
        if (i + 1 < s.size() && (s[i + 1] == '}' || s[i + 1] == ']')) {
          out.push_back(s[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case ' ':
      case '\n':
      case '\t':
      case '\r':
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace orv::record
