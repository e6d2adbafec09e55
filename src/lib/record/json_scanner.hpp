#pragma once
// A JSON text read by hand, token by token, for this library's readers that find a member or
// read a value without building a tree (json_member.cpp, json_direct.cpp,
// json_plain_members.cpp): strings with their escapes and UTF-8 checked as the full parser
// checks them, numbers by the JSON grammar, and any value checked and passed over. A string's
// bytes go to a sink:
//
//   std::string text;
//   TextSink sink{text};
//   Scanner scan(body, at);
//   if (scan.String(sink)) ...   // `text` holds the string's content
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/percent/percent.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::record::json_scan {

// Deeper nesting is refused rather than followed, so no text can exhaust the stack.
inline constexpr int kMaxDepth = 512;

// What a scanned string is written to: Sequence for bytes that stand as they are (a run of
// plain ASCII, one UTF-8 sequence), Byte and CodePoint for what an escape stands for.
struct SkipSink {
  void Byte(char) {}
  void Sequence(std::string_view) {}
  void CodePoint(char32_t) {}
};

struct TextSink {
  std::string& out;
  void Byte(char c) { out.push_back(c); }
  void Sequence(std::string_view bytes) { out.append(bytes); }
  void CodePoint(char32_t cp) { utf8::Append(out, cp); }
};

class Scanner {
 public:
  // `max_depth`: the deepest nesting Value passes over.
  explicit Scanner(std::string_view text, std::size_t at = 0, int max_depth = kMaxDepth)
      : s_(text), i_(at), max_depth_(max_depth) {}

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
        // A run of plain ASCII at once.
        const std::size_t from = i_;
        while (++i_ < s_.size()) {
          auto next = static_cast<unsigned char>(s_[i_]);
          if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80) break;
        }
        sink.Sequence(s_.substr(from, i_ - from));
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
    if (depth > max_depth_ || i_ >= s_.size()) return false;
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

  // `word` (true, false, null) passed over.
  bool Word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A number by the JSON grammar passed over.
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

  bool Digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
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

  std::string_view s_;
  std::size_t i_;
  int max_depth_;
};

}  // namespace orv::record::json_scan
