/*
 * Cuts GraphQL text into tokens, one for each call of Next. Next skips what carries no meaning,
 * notes the position, and chooses by the first bytes what to read; numbers and both forms of
 * string go to readers that complete the token it began. Position, line and column are shared by
 * all of them and move only through Advance, so that tokens and errors report the right place. The
 * source is only viewed and must outlive the lexer, while tokens own their text. At the end of the
 * source each further call gives kEnd again.
 */
#include "platform/graphql/lexer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orv::platform::graphql {
namespace {

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Expects a code point up to 0x10FFFF that is not a surrogate, which ReadString makes sure of.
// U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reports where the lexer stands now, not where the token began: an unterminated string is
// reported at the line end or end of source that cut it off.
Error Lexer::Fail(std::string_view what) const {
  return Error(fmt::format("Syntax Error: {} ({}:{})", what, line_, column_),
               ErrorKind::kInvalidArgument);
}

// Stops at the end of the source, so a count that is too large does no harm. Columns count bytes,
// so a two-byte character moves the column by two.
void Lexer::Advance(std::size_t n) {
  for (std::size_t i = 0; i < n && pos_ < src_.size(); ++i) {
    char c = src_[pos_++];
    // A "\r" followed by "\n" is not yet a line end; the "\n" after it is. So "\r\n" adds one
    // line, as a lone "\r" or "\n" does.
    if (c == '\n' || (c == '\r' && (pos_ >= src_.size() || src_[pos_] != '\n'))) {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
}

Result<Token> Lexer::Next() {
  // Skip ignored tokens: blanks, line ends, commas, the byte-order mark and comments.
  while (pos_ < src_.size()) {
    char c = src_[pos_];
    if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
      Advance();
    } else if (c == '#') {
      while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') Advance();
    } else if (src_.substr(pos_, 3) == "\xEF\xBB\xBF") {
      Advance(3);
    } else {
      break;
    }
  }
  Token tok;
  // Taken after the skipping, so the position is that of the token's first byte and not of the
  // blanks before it.
  tok.line = line_;
  tok.column = column_;
  // A new token has the kind kEnd, so returning it untouched signals the end.
  if (pos_ >= src_.size()) return tok;
  char c = src_[pos_];
  // A single dot is not among the punctuators below, so "." or ".." ends as an unexpected
  // character.
  if (src_.substr(pos_, 3) == "...") {
    tok.kind = TokenKind::kPunctuator;
    tok.text = "...";
    Advance(3);
    return tok;
  }
  if (std::string_view("!$&():=@[]{}|").find(c) != std::string_view::npos) {
    tok.kind = TokenKind::kPunctuator;
    tok.text = std::string(1, c);
    Advance();
    return tok;
  }
  if (IsNameStart(c)) {
    std::size_t start = pos_;
    while (pos_ < src_.size() && IsNameChar(src_[pos_])) Advance();
    tok.kind = TokenKind::kName;
    tok.text = std::string(src_.substr(start, pos_ - start));
    return tok;
  }
  if (c == '-' || IsDigit(c)) return ReadNumber(std::move(tok));
  // Must come before the test for one quote, which would read the first two quotes as an empty
  // string.
  if (src_.substr(pos_, 3) == "\"\"\"") return ReadBlockString(std::move(tok));
  if (c == '"') return ReadString(std::move(tok));
  unsigned char uc = static_cast<unsigned char>(c);
  // Control and non-ASCII bytes are shown in hex, such as 0xe9, because one byte cut out of a
  // longer UTF-8 character would make the message invalid text.
  if (uc < 0x20 || uc >= 0x7F) return std::unexpected(Fail(fmt::format("Unexpected character {:#04x}", uc)));
  return std::unexpected(Fail(fmt::format("Unexpected character \"{}\"", c)));
}

// Checks the form only and keeps the spelling of the source, so no number overflows or loses
// digits here; its range is left to whoever converts the text.
Result<Token> Lexer::ReadNumber(Token tok) {
  std::size_t start = pos_;
  bool is_float = false;
  if (src_[pos_] == '-') Advance();
  if (pos_ >= src_.size() || !IsDigit(src_[pos_])) return std::unexpected(Fail("Invalid number, expected digit"));
  // A leading zero must stand alone: "0" and "-0.5" pass, "01" is refused.
  if (src_[pos_] == '0') {
    Advance();
    if (pos_ < src_.size() && IsDigit(src_[pos_])) {
      return std::unexpected(Fail("Invalid number, unexpected digit after 0"));
    }
  } else {
    while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
  }
  if (pos_ < src_.size() && src_[pos_] == '.') {
    is_float = true;
    Advance();
    if (pos_ >= src_.size() || !IsDigit(src_[pos_])) return std::unexpected(Fail("Invalid number, expected digit"));
    while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
  }
  if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
    // An exponent is enough to make a float, even without a fraction: 1e3 is kFloat.
    is_float = true;
    Advance();
    if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) Advance();
    if (pos_ >= src_.size() || !IsDigit(src_[pos_])) return std::unexpected(Fail("Invalid number, expected digit"));
    while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
  }
  // Without this check "12ab" would split into the number 12 and the name ab, and "1.2.3" would
  // fail only at the next token.
  if (pos_ < src_.size() && (src_[pos_] == '.' || IsNameStart(src_[pos_]))) {
    return std::unexpected(Fail("Invalid number, expected digit"));
  }
  tok.kind = is_float ? TokenKind::kFloat : TokenKind::kInt;
  tok.text = std::string(src_.substr(start, pos_ - start));
  return tok;
}

Result<Token> Lexer::ReadString(Token tok) {
  Advance();  // opening quote
  std::string value;
  while (true) {
    if (pos_ >= src_.size()) return std::unexpected(Fail("Unterminated string"));
    char c = src_[pos_];
    if (c == '"') {
      Advance();
      break;
    }
    if (c == '\n' || c == '\r') return std::unexpected(Fail("Unterminated string"));
    // Tab is the one control character allowed as it is. The cast matters where char is signed:
    // bytes from 0x80 up would be negative and refused, though they belong to UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      return std::unexpected(Fail("Invalid character within String"));
    }
    if (c != '\\') {
      value += c;
      Advance();
      continue;
    }
    Advance();
    if (pos_ >= src_.size()) return std::unexpected(Fail("Unterminated string"));
    char e = src_[pos_];
    switch (e) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case '/': value += '/'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        // Looks ahead without moving. Gives -1 when fewer than four characters are left or one is
        // not a hex digit.
        auto read_hex4 = [&](std::size_t at) -> int {
          if (at + 4 > src_.size()) return -1;
          int v = 0;
          for (std::size_t i = 0; i < 4; ++i) {
            int d = HexDigit(src_[at + i]);
            if (d < 0) return -1;
            v = v * 16 + d;
          }
          return v;
        };
        int cp = read_hex4(pos_ + 1);
        if (cp < 0) return std::unexpected(Fail("Invalid Unicode escape sequence"));
        // The position was still on the "u", so this passes it and the four digits.
        Advance(5);
        unsigned code = static_cast<unsigned>(cp);
        if (code >= 0xD800 && code <= 0xDBFF) {
          int low = (src_.substr(pos_, 2) == "\\u") ? read_hex4(pos_ + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(Fail("Invalid Unicode escape sequence"));
          Advance(6);
          code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          // A low surrogate with no high one before it stands for no character.
          return std::unexpected(Fail("Invalid Unicode escape sequence"));
        }
        AppendUtf8(value, code);
        // The escape is already consumed, so the Advance after the switch must be skipped or it
        // would drop the next character.
        continue;
      }
      default:
        return std::unexpected(Fail("Invalid character escape sequence"));
    }
    Advance();
  }
  tok.kind = TokenKind::kString;
  tok.text = std::move(value);
  return tok;
}

// Backslashes are ordinary characters here, except before three quotes. Line ends are kept as
// written, since BlockStringValue needs them to find the lines.
Result<Token> Lexer::ReadBlockString(Token tok) {
  Advance(3);
  std::string raw;
  while (true) {
    if (pos_ >= src_.size()) return std::unexpected(Fail("Unterminated string"));
    if (src_.substr(pos_, 3) == "\"\"\"") {
      Advance(3);
      break;
    }
    if (src_.substr(pos_, 4) == "\\\"\"\"") {
      raw += "\"\"\"";
      Advance(4);
      continue;
    }
    char c = src_[pos_];
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return std::unexpected(Fail("Invalid character within String"));
    }
    raw += c;
    Advance();
  }
  tok.kind = TokenKind::kBlockString;
  tok.text = BlockStringValue(raw);
  return tok;
}

// For the lines "", "    a", "      b" and "  " the common indentation is 4, which leaves "", "a",
// "  b" and ""; the blank ends are dropped and the value is "a\n  b".
std::string BlockStringValue(std::string_view raw) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      lines.push_back(std::move(current));
      // Needed after the move, which leaves the string in an unspecified state.
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(std::move(current));
  auto indent_of = [](const std::string& line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
  };
  std::size_t common = std::string::npos;
  // The first line follows the opening quotes directly, so its indentation says nothing about the
  // rest and is neither counted nor removed.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t n = indent_of(lines[i]);
    // Blank lines do not count, or an empty line in the middle would bring the common indentation
    // down to 0.
    if (n == lines[i].size()) continue;
    common = std::min(common, n);
  }
  if (common != std::string::npos && common > 0) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // A blank line may be shorter than the common indentation and is then emptied.
      lines[i].erase(0, std::min(common, lines[i].size()));
    }
  }
  auto blank = [&](const std::string& line) { return indent_of(line) == line.size(); };
  std::size_t first = 0;
  // One past the last line kept. If all lines are blank, first reaches last and the value is
  // empty.
  std::size_t last = lines.size();
  while (first < last && blank(lines[first])) ++first;
  while (last > first && blank(lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace orv::platform::graphql
