/*
 * Reads JSON text through one cursor, `pos_`, that only moves forward, checking the grammar while
 * it converts values. The value methods and Consume skip leading blanks themselves, while Literal,
 * Digits, Number and Hex4 expect the cursor to stand on their first byte. Objects and arrays,
 * walked by the header's templates, come back here for their punctuation and values. A false
 * result does not rewind: the cursor stays where reading stopped and outputs may be partly filled,
 * so the caller has to start over with another decoder.
 */
#include "gatewaylib/jsvm/steps/quick_json_reader.hpp"

#include <limits>

#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// Deeper than the objects scripts return go; deeper text is left to the record decoder.
constexpr int kQuickDepth = 32;

}  // namespace

// RecordMembers asks this after the exact comparison failed, so true there means "body" against
// "Body" and makes it give up. Only A to Z are folded; bytes of other letters must be equal.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool QuickJsonReader::AtEnd() {
  SkipBlanks();
  return pos_ == text_.size();
}

// Bytes that need no decoding are copied in runs: `plain` marks where the pending run starts and
// moves past each escape. On false, `out` may hold the part read so far.
bool QuickJsonReader::String(std::string& out) {
  out.clear();
  if (!Consume('"')) return false;
  std::size_t plain = pos_;  // start of the bytes not yet appended
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c >= 0x80) {
      char32_t ignored = 0;
      const std::size_t length = utf8::SequenceLength(text_, pos_, ignored);
      // A length of 0 gives the text up; a valid sequence stays in the pending run and is copied
      // unchanged.
      if (length == 0) return false;
      pos_ += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    out.append(text_, plain, pos_ - plain);
    ++pos_;
    if (c == '"') return true;
    // JSON allows no raw control character in a string, and a backslash that ends the text has no
    // escape for the switch to read.
    if (c < 0x20 || pos_ == text_.size()) return false;
    switch (text_[pos_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!Hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return false;
          pos_ += 2;
          if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::Append(out, static_cast<char32_t>(cp));
        break;
      }
      default: return false;
    }
    plain = pos_;
  }
  return false;
}

bool QuickJsonReader::Int(int& out) {
  SkipBlanks();
  const bool negative = Consume('-');
  const std::size_t start = pos_;
  std::int64_t value = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    // A thirteenth digit gives up, so `value` cannot overflow its 64 bits before the range check.
    if (pos_ - start >= 12) return false;
    value = value * 10 + (text_[pos_++] - '0');
  }
  const std::size_t digits = pos_ - start;
  // 0 passes, 07 does not, as JSON has no leading zeros.
  if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return false;
  }
  if (negative) value = -value;
  // Checked after the sign is applied, so -2147483648 passes and 2147483648 does not.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

bool QuickJsonReader::Bool(bool& out) {
  SkipBlanks();
  if (Literal("true")) {
    out = true;
    return true;
  }
  if (Literal("false")) {
    out = false;
    return true;
  }
  return false;
}

// Each nested object or array adds one to `depth`, which bounds the recursion on deeply nested
// text.
bool QuickJsonReader::Skip(int depth) {
  if (depth > kQuickDepth) return false;
  SkipBlanks();
  if (pos_ == text_.size()) return false;
  switch (text_[pos_]) {
    // The scratch string can be shared by all levels because Object holds member names in a string
    // of its own.
    case '"': return String(scratch_);
    case '{': return Object([&](const std::string&) { return Skip(depth + 1); });
    case '[': return Array([&] { return Skip(depth + 1); });
    case 't': return Literal("true");
    case 'f': return Literal("false");
    case 'n': return Literal("null");
    // A character that starts no value ends up here too and fails for want of digits.
    default: return Number();
  }
}

void QuickJsonReader::SkipBlanks() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                 text_[pos_] == '\n' || text_[pos_] == '\r')) {
    ++pos_;
  }
}

bool QuickJsonReader::Consume(char c) {
  SkipBlanks();
  if (pos_ == text_.size() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

// What follows the word is not looked at: in "truex" the x is left for the next Consume or AtEnd
// to refuse.
bool QuickJsonReader::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

std::size_t QuickJsonReader::Digits() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  return pos_ - start;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?; numbers with an exponent are left to the record decoder.
bool QuickJsonReader::Number() {
  // Skip has checked that a byte is left, so this read stays inside the text.
  if (text_[pos_] == '-') ++pos_;
  const std::size_t start = pos_;
  const std::size_t digits = Digits();
  if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (Digits() == 0) return false;
  }
  return pos_ == text_.size() || (text_[pos_] != 'e' && text_[pos_] != 'E');
}

// Digits are shifted into `out` without clearing it, so it must come in as 0.
bool QuickJsonReader::Hex4(std::uint32_t& out) {
  if (pos_ + 4 > text_.size()) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_++];
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace orv::gatewaylib::jsvm
