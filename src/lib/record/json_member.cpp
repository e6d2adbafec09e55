#include "lib/record/json_member.hpp"

#include <cstddef>

#include "lib/percent/percent.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::record {
namespace {

// Deeper nesting is refused rather than followed, so no text can exhaust the stack.
constexpr int kMaxDepth = 512;

// What a scanned string is written to.
struct SkipSink {
  void Byte(char) {}
  void Sequence(std::string_view) {}
  void CodePoint(char32_t) {}
};

// Compares a member name, as it is decoded, with the wanted ASCII name.
struct NameSink {
  std::string_view want;
  std::size_t at = 0;
  bool exact = true;
  bool folded = true;

  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  void Byte(char c) {
    if (at >= want.size()) {
      exact = folded = false;
      return;
    }
    exact = exact && c == want[at];
    folded = folded && Lower(c) == Lower(want[at]);
    ++at;
  }
  void Sequence(std::string_view) { exact = folded = false; }
  void CodePoint(char32_t cp) {
    if (cp < 0x80)
      Byte(static_cast<char>(cp));
    else
      exact = folded = false;
  }
  int Rank() const {
    if (at != want.size()) return 0;
    return exact ? 2 : folded ? 1 : 0;
  }
};

struct TextSink {
  std::string& out;
  void Byte(char c) { out.push_back(c); }
  void Sequence(std::string_view bytes) { out.append(bytes); }
  void CodePoint(char32_t cp) { utf8::Append(out, cp); }
};

class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t at = 0) : s_(text), i_(at) {}

  std::size_t At() const { return i_; }
  bool AtEnd() const { return i_ == s_.size(); }
  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++i_;
    return true;
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  template <class Sink>
  bool String(Sink& sink) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!Escape(sink)) return false;
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        sink.Byte(static_cast<char>(c));
        ++i_;
        continue;
      }
      char32_t cp;
      std::size_t n = utf8::SequenceLength(s_, i_, cp);
      if (n == 0) return false;
      sink.Sequence(s_.substr(i_, n));
      i_ += n;
    }
    return false;
  }

  // Any value, checked and passed over.
  bool Value(int depth) {
    if (depth > kMaxDepth || i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"': {
        SkipSink skip;
        return String(skip);
      }
      case '{':
        return Container('}', depth, true);
      case '[':
        return Container(']', depth, false);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

 private:
  template <class Sink>
  bool Escape(Sink& sink) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    switch (c) {
      case '"':
        sink.Byte('"');
        return true;
      case '\\':
        sink.Byte('\\');
        return true;
      case '/':
        sink.Byte('/');
        return true;
      case 'b':
        sink.Byte('\b');
        return true;
      case 'f':
        sink.Byte('\f');
        return true;
      case 'n':
        sink.Byte('\n');
        return true;
      case 'r':
        sink.Byte('\r');
        return true;
      case 't':
        sink.Byte('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t cp;
    if (!Hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate on its own
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low;
      if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    sink.CodePoint(cp);
    return true;
  }

  bool Hex4(char32_t& cp) {
    if (s_.size() - i_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      int v = percent::HexValue(s_[i_++]);
      if (v < 0) return false;
      cp = cp << 4 | static_cast<char32_t>(v);
    }
    return true;
  }

  bool Container(char close, int depth, bool object) {
    ++i_;  // the opening bracket
    SkipSpace();
    if (Take(close)) return true;
    while (true) {
      if (object) {
        SkipSink skip;
        if (!String(skip)) return false;
        SkipSpace();
        if (!Take(':')) return false;
        SkipSpace();
      }
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Take(close)) return true;
      if (!Take(',')) return false;
      SkipSpace();
    }
  }

  bool Word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool Digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
      // no further integer digits after a leading zero
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      Digits();
    } else {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Peek('e') || Peek('E')) {
      ++i_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_;
};

}  // namespace

bool ReadStringMember(std::string_view text, std::string_view name, std::string& value) {
  Scanner scan(text);
  scan.SkipSpace();
  if (!scan.Take('{')) return false;
  int best_rank = 0;
  std::size_t best_at = 0;
  bool best_is_string = false;
  scan.SkipSpace();
  if (!scan.Take('}')) {
    while (true) {
      NameSink member{name};
      if (!scan.String(member)) return false;
      scan.SkipSpace();
      if (!scan.Take(':')) return false;
      scan.SkipSpace();
      std::size_t value_at = scan.At();
      bool is_string = scan.Peek('"');
      if (!scan.Value(1)) return false;
      if (int rank = member.Rank(); rank > 0 && rank >= best_rank) {
        best_rank = rank;
        best_at = value_at;
        best_is_string = is_string;
      }
      scan.SkipSpace();
      if (scan.Take('}')) break;
      if (!scan.Take(',')) return false;
      scan.SkipSpace();
    }
  }
  scan.SkipSpace();
  if (!scan.AtEnd() || !best_is_string) return false;
  value.clear();
  TextSink sink{value};
  Scanner(text, best_at).String(sink);
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipBlanks(std::string_view t, std::size_t& i) {
  while (i < t.size() && IsBlank(t[i])) ++i;
}

// From the opening quote to just past the closing one; false when the text ends first.
bool SkipQuoted(std::string_view t, std::size_t& i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// One value from its first character to just past its end, brackets balanced (strings inside
// respected); the span of a string excludes its quotes.
std::optional<std::string_view> ScanValue(std::string_view t, std::size_t& i) {
  if (i >= t.size()) return std::nullopt;
  const std::size_t start = i;
  if (t[i] == '"') {
    if (!SkipQuoted(t, i)) return std::nullopt;
    return t.substr(start + 1, i - start - 2);
  }
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        if (!SkipQuoted(t, i)) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return t.substr(start, i - start);
    }
    return std::nullopt;
  }
  while (i < t.size() && !IsBlank(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  if (i == start) return std::nullopt;
  return t.substr(start, i - start);
}

}  // namespace

std::optional<std::string_view> RawMemberText(std::string_view text, std::string_view name) {
  std::size_t i = 0;
  SkipBlanks(text, i);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  // The last member of the name counts, as it does for the decoder (names compared as decoded),
  // so that what a caller checks of this text is what the decoder applies.
  std::optional<std::string_view> found;
  while (true) {
    SkipBlanks(text, i);
    Scanner key(text, i);
    NameSink member{name};
    if (!key.String(member)) return found;
    i = key.At();
    SkipBlanks(text, i);
    if (i >= text.size() || text[i] != ':') return found;
    ++i;
    SkipBlanks(text, i);
    auto value = ScanValue(text, i);
    if (!value) return found;
    if (member.Rank() == 2) found = value;
    SkipBlanks(text, i);
    if (i >= text.size() || text[i] != ',') return found;
    ++i;
  }
}

}  // namespace orv::record
