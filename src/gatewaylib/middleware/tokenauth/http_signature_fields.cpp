/*
 * Turns the text of an HTTP-signature credential into its key id, algorithm, header list and
 * signature. The text goes through StripSignature to GetFieldValues, which has LoadKeyValues cut
 * it into tokens and pair them up, then sends double-quoted values through UnquoteLiteral. Tokens
 * are views into the caller's text, copied when a name or value is stored. The functions share no
 * state. A bad literal or an unknown parameter name ends the parse with an error, so no partly
 * filled result is returned.
 */
#include "gatewaylib/middleware/tokenauth/http_signature_fields.hpp"

#include <cctype>

#include "lib/log/logger.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

// The cast matters: std::isalpha and std::isdigit are undefined for negative values, which a plain
// char may hold for bytes above 127.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of the quoted literal that starts at `at` (its closing quote included, or up to
// the line's end when it is not closed).
std::size_t LiteralLength(std::string_view text, std::size_t at) {
  // The caller guarantees that `at` is on a quote character. A backslash takes the next character
  // with it, so "a\"b" has length 6 and does not end at its inner quote. Back-quoted text has no
  // escapes and may run over several lines.
  const char quote = text[at];
  std::size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == quote) return i + 1 - at;
    if (quote != '`' && c == '\n') break;
    if (quote != '`' && c == '\\' && i + 1 < text.size()) ++i;
    ++i;
  }
  return i - at;
}

// The returned views point into `text`, which must outlive them. Each branch moves `i` forward, so
// the loop ends for any input.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (text.substr(i, 2) == "//") {
      // The newline itself is left for the blank branch. A "//" inside quotes survives, because a
      // literal is taken whole once its opening quote is reached.
      auto end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
    } else if (text.substr(i, 2) == "/*") {
      auto end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (IsLetter(c)) {
      std::size_t j = i + 1;
      while (j < text.size() && (IsLetter(text[j]) || IsDigit(text[j]))) ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    } else if (IsDigit(c) || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
      std::size_t j = i;
      while (j < text.size() && IsDigit(text[j])) ++j;
      // One dot belongs to a number, so "1.2.3" gives "1.2" and then ".3".
      if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && IsDigit(text[j])) ++j;
      }
      tokens.push_back(text.substr(i, j - i));
      i = j;
    } else if (c == '"' || c == '`' || c == '\'') {
      const std::size_t n = LiteralLength(text, i);
      tokens.push_back(text.substr(i, n));
      i += n;
    } else {
      tokens.push_back(text.substr(i, 1));
      ++i;
    }
  }
  return tokens;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StripSignature(std::string_view text) {
  if (text.starts_with("Signature")) text.remove_prefix(9);
  if (text.starts_with("signature")) text.remove_prefix(9);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::map<std::string, std::string> LoadKeyValues(std::string_view text) {
  std::map<std::string, std::string> pairs;
  // The flag says whether the next word is a name or a value. An unquoted hmac-sha1 after
  // "algorithm=" shows the effect: "hmac" becomes the value, "-" is then taken as a name and
  // "sha1" as its value, and GetFieldValues rejects the name "-". A last name without a value is
  // not stored.
  bool expect_name = true;
  std::string name;
  for (std::string_view token : Tokens(text)) {
    if (token == ",") {
      expect_name = true;
    } else if (token == "=") {
      expect_name = false;
    } else if (expect_name) {
      name = std::string(token);
      expect_name = false;
    } else {
      pairs[name] = std::string(token);
      expect_name = true;
    }
  }
  return pairs;
}

Result<std::string> UnquoteLiteral(std::string_view quoted) {
  auto invalid = [] { return Fail("invalid syntax", ErrorKind::kInvalidArgument); };
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one. A literal that LiteralLength found unclosed fails here as well.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return invalid();
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' || c == '\n') return invalid();
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character of the body has nothing to escape.
    if (++i >= body.size()) return invalid();
    const char e = body[i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': case 'u': case 'U': {
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::uint32_t value = 0;
        for (std::size_t k = 1; k <= digits; ++k) {
          if (i + k >= body.size()) return invalid();
          const int h = Hex(body[i + k]);
          if (h < 0) return invalid();
          value = value * 16 + static_cast<std::uint32_t>(h);
        }
        // The loop's own ++i steps past the last digit, so only the digits are added here.
        i += digits;
        if (e == 'x') {
          out += static_cast<char>(value);
        } else {
          if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid();
          utf8::Append(out, static_cast<char32_t>(value));
        }
        break;
      }
      default:
        // An octal escape needs exactly three digits: \101 is 1*64 + 0*8 + 1 = 65, the letter A.
        // \377 is the largest that fits a byte, and \400 fails.
        if (e >= '0' && e <= '7') {
          std::uint32_t value = 0;
          for (std::size_t k = 0; k < 3; ++k) {
            if (i + k >= body.size()) return invalid();
            const char d = body[i + k];
            if (d < '0' || d > '7') return invalid();
            value = value * 8 + static_cast<std::uint32_t>(d - '0');
          }
          if (value > 255) return invalid();
          out += static_cast<char>(value);
          i += 2;
          break;
        }
        return invalid();
    }
  }
  return out;
}

Result<HMACFieldValues> GetFieldValues(std::string_view text) {
  HMACFieldValues fields;
  // The map is walked in name order, not text order. If both KEYID and keyId are present, keyId is
  // visited later and wins wherever it stood in the text.
  for (const auto& [name, raw] : LoadKeyValues(text)) {
    std::string value = raw;
    // Bare words are used as they stand, and back-quoted or single-quoted values keep their
    // quotes.
    if (!raw.empty() && raw.front() == '"') {
      auto unquoted = UnquoteLiteral(raw);
      if (!unquoted) return std::unexpected(unquoted.error());
      value = std::move(*unquoted);
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "keyid") {
      fields.KeyID = value;
    } else if (lower == "algorithm") {
      fields.Algorthm = value;
    } else if (lower == "headers") {
      fields.Headers.clear();
      std::size_t start = 0;
      for (;;) {
        auto blank = value.find(' ', start);
        // With no further blank, `blank` is npos and substr takes the rest. Two blanks in a row
        // give an empty name between them.
        fields.Headers.push_back(value.substr(start, blank == std::string::npos ? blank : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
      }
    } else if (lower == "signature") {
      fields.Signature = value;
    } else {
      log::Get().WithField("prefix", "hmac").WithField("field", name)
          .Warning("Invalid header field found");
      return Fail("Header key is not valid, not in allowed parameter list",
                  ErrorKind::kInvalidArgument);
    }
  }
  // An absent parameter leaves the list empty, while headers="" leaves one empty name; both mean
  // the date alone.
  if (fields.Headers.empty() || (fields.Headers.size() == 1 && fields.Headers[0].empty())) {
    fields.Headers = {"date"};
  }
  return fields;
}

}  // namespace orv::gatewaylib::middleware::tokenauth
