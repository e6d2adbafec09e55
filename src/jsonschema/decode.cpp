/*
 * Turns JSON text into a Value tree by recursive descent. DecodeJson builds a Parser for a single
 * call; ParseDocument skips leading space and hands over to ParseValue, which picks a routine by
 * the first character and comes back to itself through arrays and objects. The routines share one
 * position, pos_, and report failure by storing a message in error_ and returning false, which
 * ParseDocument turns into a failed Result. ParseValue does not skip white space, so its callers
 * do that first.
 */
#include "jsonschema/decode.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

#include "lib/utf8/utf8.hpp"
#include "platform/stack/stack_room.hpp"

namespace orv::jsonschema {
namespace {

// The character as the decoder's messages quote it.
std::string QuoteChar(unsigned char c) {
  // Works on one byte: a tab is shown as '\x09', and for a multi-byte character only the byte at
  // the error position is shown.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c < 0x20 || c >= 0x7f) return fmt::format("'\\x{:02x}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

// U+FFFD in UTF-8, written both for bad bytes and for unpaired surrogates.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Parser {
 public:
  // Keeps a view and no copy, so the text must outlive the parser.
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Value> ParseDocument() {
    SkipSpace();
    // Tells an input without a value ("EOF") from one that stops inside a value ("unexpected
    // EOF").
    if (pos_ >= s_.size()) return Fail("EOF");
    Value v;
    if (!ParseValue(v, 0)) return Fail(error_);
    return v;
  }

 private:
  bool Error(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool UnexpectedEnd() { return Error("unexpected EOF"); }
  // Reads s_[pos_], so a caller must first make sure pos_ is inside the text and stands on the
  // offending character.
  bool Invalid(std::string_view context) {
    return Error(fmt::format("invalid character {} {}", QuoteChar(s_[pos_]), context));
  }

  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool ParseValue(Value& out, int depth) {
    if (pos_ >= s_.size()) return UnexpectedEnd();
    char c = s_[pos_];
    switch (c) {
      case '{':
        // The outermost container has depth 1, so kMaxNestingDepth counts containers and scalars
        // add nothing.
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ParseString(text)) return false;
        out = Value::String(std::move(text));
        return true;
      }
      case 't':
        return ParseLiteral("true", out, Value::Bool(true));
      case 'f':
        return ParseLiteral("false", out, Value::Bool(false));
      case 'n':
        return ParseLiteral("null", out, Value::Null());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Invalid("looking for beginning of value");
    }
  }

  // pos_ moves along with the comparison, so the message names the exact mismatch: "tru " stops at
  // the space, expecting 'e'. What follows the word is not looked at here; inside a container, the
  // container's own check rejects it.
  bool ParseLiteral(std::string_view word, Value& out, Value v) {
    for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (s_[pos_] != word[k]) {
        return Invalid(fmt::format("in literal {} (expecting '{}')", word, word[k]));
      }
    }
    out = std::move(v);
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar but converts nothing: the Value gets the literal slice, so long integers
  // and trailing zeros keep their digits.
  bool ParseNumber(Value& out) {
    std::size_t start = pos_;
    if (s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (!IsDigit(s_[pos_])) return Invalid("in numeric literal");
    }
    // A leading zero ends the integer part. "01" therefore yields "0" and leaves the "1" for the
    // caller.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (!IsDigit(s_[pos_])) return Invalid("after decimal point in numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (!IsDigit(s_[pos_])) return Invalid("in exponent of numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    out = Value::Number(std::string(s_.substr(start, pos_ - start)));
    return true;
  }

  // The caller must make sure that four characters are there from at onwards. The result is 0 to
  // 0xFFFF, or -1 when one of them is not a hex digit.
  int Hex4(std::size_t at) const {
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return -1;
    }
    return v;
  }

  // Expects s_[pos_] == '"'.
  bool ParseString(std::string& out) {
    ++pos_;
    // Start of the bytes not yet copied to out. Plain text is copied in whole runs, so flush has
    // to come before pos_ passes an escape or a bad byte, and run has to be reset after it.
    std::size_t run = pos_;
    auto flush = [&] { out.append(s_.data() + run, pos_ - run); };
    while (true) {
      if (pos_ >= s_.size()) return UnexpectedEnd();
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        return true;
      }
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        flush();
        ++pos_;
        if (pos_ >= s_.size()) return UnexpectedEnd();
        char e = s_[pos_];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            // The four digits would sit at pos_ + 1 to pos_ + 4; this branch is taken when the
            // last of them lies past the end.
            if (pos_ + 4 >= s_.size()) {
              // Report the first bad hex digit if there is one before the end.
              for (std::size_t k = pos_ + 1; k < s_.size(); ++k) {
                if (!std::isxdigit(static_cast<unsigned char>(s_[k]))) {
                  pos_ = k;
                  return Invalid("in \\u hexadecimal character escape");
                }
              }
              return UnexpectedEnd();
            }
            int cp = Hex4(pos_ + 1);
            if (cp < 0) {
              // The loop needs no bounds check: Hex4 has just found a character that is not a hex
              // digit among the four, so it stops there at the latest.
              std::size_t k = pos_ + 1;
              while (std::isxdigit(static_cast<unsigned char>(s_[k]))) ++k;
              pos_ = k;
              return Invalid("in \\u hexadecimal character escape");
            }
            pos_ += 4;
            // pos_ now stands on the last hex digit of the first escape. A second escape fills
            // pos_ + 1 to pos_ + 6, hence the bound.
            if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 6 < s_.size() && s_[pos_ + 1] == '\\' &&
                s_[pos_ + 2] == 'u') {
              int low = Hex4(pos_ + 3);
              if (low >= 0xDC00 && low < 0xE000) {
                utf8::Append(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                pos_ += 6;
                break;
              }
            }
            // A surrogate without its partner becomes one U+FFFD. An escape after it that is not a
            // low surrogate has not been consumed and is read on its own in the next round.
            if (cp >= 0xD800 && cp < 0xE000)
              out += kReplacement;
            else
              utf8::Append(out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return Invalid("in string escape code");
        }
        // Each escape case leaves pos_ on the last character of its escape, so this one step
        // passes it.
        ++pos_;
        run = pos_;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      char32_t cp;
      // A length of 0 marks a bad sequence: only one byte is replaced and scanning goes on at the
      // next. A good sequence stays in the current run and is copied unchanged.
      std::size_t n = utf8::SequenceLength(s_, pos_, cp);
      if (n == 0) {
        flush();
        out += kReplacement;
        ++pos_;
        run = pos_;
        continue;
      }
      pos_ += n;
    }
  }

  bool ParseArray(Value& out, int depth) {
    // Checked before anything is read or recursed into. A document below the fixed limit is still
    // refused when the stack is reported low.
    if (depth > kMaxNestingDepth || platform::stack::Low()) return Error("exceeded max depth");
    ++pos_;
    SkipSpace();
    if (pos_ >= s_.size()) return UnexpectedEnd();
    // Only an empty array may close here. In "[1,]" the bracket after the comma reaches
    // ParseValue, which rejects it.
    if (s_[pos_] == ']') {
      ++pos_;
      out = Value::Array({});
      return true;
    }
    // Items gather on a stack shared by every level, then move once into their array.
    const std::size_t first = item_stack_.size();
    // Takes the items from first upwards and cuts the stack back to first, leaving those of the
    // enclosing arrays. In "[1,[2,3]]" the inner array starts at first = 2, takes slots 2 and 3,
    // and the outer array then fills its slot 1.
    auto take_items = [&] {
      std::vector<Value> items(std::make_move_iterator(item_stack_.begin() + first),
                               std::make_move_iterator(item_stack_.end()));
      item_stack_.resize(first);
      return items;
    };
    while (true) {
      SkipSpace();
      item_stack_.emplace_back();
      // Parse into a local: the stack may grow (and move) while the item is parsed.
      Value item;
      if (!ParseValue(item, depth)) return false;
      // The last slot is the one added above for this item, because a nested array has cut the
      // stack back to its own start by now.
      item_stack_[item_stack_.size() - 1] = std::move(item);
      SkipSpace();
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        out = Value::Array(take_items());
        return true;
      }
      return Invalid("after array element");
    }
  }

  bool ParseObject(Value& out, int depth) {
    if (depth > kMaxNestingDepth || platform::stack::Low()) return Error("exceeded max depth");
    ++pos_;
    SkipSpace();
    if (pos_ >= s_.size()) return UnexpectedEnd();
    if (s_[pos_] == '}') {
      ++pos_;
      out = Value::Object({});
      return true;
    }
    // Members of this object start here. A member is pushed only after its value is complete, so
    // nested objects have already removed theirs.
    const std::size_t first = member_stack_.size();
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) return UnexpectedEnd();
      // Also rejects a trailing comma, since the '}' in {"a":1,} is not a quote.
      if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
      std::string name;
      if (!ParseString(name)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (s_[pos_] != ':') return Invalid("after object key");
      ++pos_;
      SkipSpace();
      Value member;
      if (!ParseValue(member, depth)) return false;
      member_stack_.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      if (pos_ >= s_.size()) return UnexpectedEnd();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        // The range holds the members in reading order, repeated names included, so it is
        // Value::Object that settles duplicates. The stack is trimmed only after the range has
        // been used.
        out = Value::Object(member_stack_.begin() + first, member_stack_.end());
        member_stack_.resize(first);
        return true;
      }
      return Invalid("after object key:value pair");
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<Value> item_stack_;
  std::vector<Member> member_stack_;
  std::string error_;
};

}  // namespace

Result<Value> DecodeJson(std::string_view text) { return Parser(text).ParseDocument(); }

}  // namespace orv::jsonschema
