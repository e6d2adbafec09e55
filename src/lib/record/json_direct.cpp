#include "lib/record/json_direct.hpp"

#include <charconv>

namespace orv::record::direct {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence of more than one byte at `s` (the full parser's
// rule: no overlong forms, no surrogates, nothing beyond U+10FFFF); 0 when there is none.
std::size_t Utf8Sequence(std::string_view s) {
  auto at = [&](std::size_t i) -> unsigned char {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
  };
  const unsigned char b0 = at(0);
  if (InRange(b0, 0xC2, 0xDF)) return InRange(at(1), 0x80, 0xBF) ? 2 : 0;
  if (InRange(b0, 0xE0, 0xEF)) {
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
    return InRange(at(1), low, high) && InRange(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (InRange(b0, 0xF0, 0xF4)) {
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
    return InRange(at(1), low, high) && InRange(at(2), 0x80, 0xBF) && InRange(at(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace

void Reader::SkipSpace() {
  while (at_ < text_.size() && IsJsonSpace(text_[at_])) ++at_;
}

char Reader::Peek() {
  SkipSpace();
  return at_ < text_.size() ? text_[at_] : '\0';
}

bool Reader::Take(char c) {
  SkipSpace();
  if (at_ >= text_.size() || text_[at_] != c) return false;
  ++at_;
  return true;
}

bool Reader::AtEnd() {
  SkipSpace();
  return at_ == text_.size();
}

std::optional<std::string_view> Reader::String() {
  if (!Take('"')) return std::nullopt;
  const std::size_t start = at_;
  bool escaped = false;  // the content is then in scratch_
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      if (escaped) return std::string_view(scratch_);
      return text_.substr(start, at_ - 1 - start);
    }
    if (c < 0x20) return std::nullopt;
    if (c == '\\') {
      if (!escaped) scratch_.assign(text_.substr(start, at_ - start));
      escaped = true;
      ++at_;
      if (!Escape()) return std::nullopt;
      continue;
    }
    std::size_t n = 1;
    if (c >= 0x80 && (n = Utf8Sequence(text_.substr(at_))) == 0) return std::nullopt;
    if (escaped) scratch_.append(text_.substr(at_, n));
    at_ += n;
  }
  return std::nullopt;
}

bool Reader::Hex4(std::uint32_t& out) {
  if (text_.size() - at_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[at_++];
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

bool Reader::Escape() {
  if (at_ >= text_.size()) return false;
  const char c = text_[at_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      scratch_.push_back(c);
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  std::uint32_t code = 0;
  if (!Hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate without a high one
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A high surrogate: its low one must follow as an escape.
    std::uint32_t low = 0;
    if (text_.substr(at_, 2) != "\\u") return false;
    at_ += 2;
    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  if (code < 0x80) {
    scratch_.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    scratch_.push_back(static_cast<char>(0xC0 | (code >> 6)));
    scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    scratch_.push_back(static_cast<char>(0xE0 | (code >> 12)));
    scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    scratch_.push_back(static_cast<char>(0xF0 | (code >> 18)));
    scratch_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    scratch_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    scratch_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return true;
}

bool Reader::Literal(std::string_view word) {
  SkipSpace();
  if (text_.substr(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

std::optional<Reader::Number> Reader::NumberToken() {
  SkipSpace();
  const std::size_t start = at_;
  auto digits = [&] {
    const std::size_t from = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    return at_ > from;
  };
  const bool negative = at_ < text_.size() && text_[at_] == '-';
  if (negative) ++at_;
  if (at_ < text_.size() && text_[at_] == '0') {
    ++at_;  // no digit may follow a leading zero: the next token then fails
  } else if (!digits()) {
    return std::nullopt;
  }
  NumberKind kind = negative ? NumberKind::kInteger : NumberKind::kUnsigned;
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (!digits()) return std::nullopt;
    kind = NumberKind::kFloat;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digits()) return std::nullopt;
    kind = NumberKind::kFloat;
  }
  return Number{text_.substr(start, at_ - start), kind};
}

bool Reader::SkipValue() {
  switch (Peek()) {
    case '"':
      return String().has_value();
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    case '[':
      if (!Take('[') || !Enter()) return false;
      if (!Take(']')) {
        do {
          if (!SkipValue()) return false;
        } while (Take(','));
        if (!Take(']')) return false;
      }
      Leave();
      return true;
    case '{':
      if (!Take('{') || !Enter()) return false;
      if (!Take('}')) {
        do {
          if (!String() || !Take(':') || !SkipValue()) return false;
        } while (Take(','));
        if (!Take('}')) return false;
      }
      Leave();
      return true;
    default: {
      // A number: one the full parser would turn into a float (an integer too long for 64
      // bits) is left to it.
      auto number = NumberToken();
      if (!number) return false;
      std::uint64_t u = 0;
      std::int64_t s = 0;
      double d = 0;
      switch (number->kind) {
        case NumberKind::kUnsigned:
          return ToUnsigned(number->text, u);
        case NumberKind::kInteger:
          return ToSigned(number->text, s);
        case NumberKind::kFloat:
          return ToDouble(number->text, d);
      }
      return false;
    }
  }
}

bool Reader::Tree(Json& out) {
  switch (Peek()) {
    case '"': {
      auto text = String();
      if (!text) return false;
      out = std::string(*text);
      return true;
    }
    case 't':
      if (!Literal("true")) return false;
      out = true;
      return true;
    case 'f':
      if (!Literal("false")) return false;
      out = false;
      return true;
    case 'n':
      if (!Literal("null")) return false;
      out = nullptr;
      return true;
    case '[': {
      if (!Take('[') || !Enter()) return false;
      out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      if (!Take(']')) {
        do {
          if (!Tree(items.emplace_back())) return false;
        } while (Take(','));
        if (!Take(']')) return false;
      }
      Leave();
      return true;
    }
    case '{': {
      if (!Take('{') || !Enter()) return false;
      out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      if (!Take('}')) {
        do {
          auto name = String();
          if (!name || !Take(':')) return false;
          Json& item = members[std::string(*name)];  // a later member of the name wins
          item = Json();
          if (!Tree(item)) return false;
        } while (Take(','));
        if (!Take('}')) return false;
      }
      Leave();
      return true;
    }
    default: {
      auto number = NumberToken();
      if (!number) return false;
      switch (number->kind) {
        case NumberKind::kUnsigned: {
          std::uint64_t u = 0;
          if (!ToUnsigned(number->text, u)) return false;
          out = u;
          return true;
        }
        case NumberKind::kInteger: {
          std::int64_t s = 0;
          if (!ToSigned(number->text, s)) return false;
          out = s;
          return true;
        }
        case NumberKind::kFloat: {
          double d = 0;
          if (!ToDouble(number->text, d)) return false;
          out = d;
          return true;
        }
      }
      return false;
    }
  }
}

bool ToUnsigned(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ToSigned(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ToDouble(std::string_view text, double& out) {
  // Correctly rounded, as the full parser's strtod; a value out of a double's range (or
  // rounded to zero from below it) is left to the full parser.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

void FieldTable::Finish() {
  std::unordered_map<std::string, int> count;
  for (const auto& [name, entry] : exact) ++count[ToLowerAscii(name)];
  for (auto& [name, entry] : exact) {
    std::string lower = ToLowerAscii(name);
    if (count[lower] > 1) entry.ambiguous = true;
    folded.insert(std::move(lower));
  }
}

bool SkipUnknownMember(Reader& in, const FieldTable& table, std::string_view name) {
  if (table.folded.contains(ToLowerAscii(name))) return false;
  return in.SkipValue();
}

}  // namespace orv::record::direct
