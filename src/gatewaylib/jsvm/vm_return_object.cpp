/*
 * Turns the JSON text a middleware function returned into a VMReturnObject. A one-pass reader
 * first tries to fill the fields straight from the text, taking just the plain forms such objects
 * usually have. Whatever it does not take (non-ASCII bytes, exponents, repeated or oddly cased
 * names, a session) makes it return false through all its levels, and the record decoder then
 * reads the whole text from the start. A false from the reader therefore means "not by this way",
 * not "bad input"; errors come from the decoder alone.
 */
#include "gatewaylib/jsvm/vm_return_object.hpp"

#include <cstdint>
#include <limits>

#include "lib/record/json.hpp"
#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// Deeper than the core library's objects go; deeper text is left to the record decoder.
constexpr int kQuickDepth = 32;

// Folds ASCII letters only; other bytes have to be equal.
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

// Plain JSON read straight from the text; every method false where the quick way gives up.
class QuickReader {
 public:
  // Keeps a view, so the text must outlive the reader. The position only moves forward: after a
  // false, it and the output may be left halfway, and the read has to be abandoned.
  explicit QuickReader(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

  bool String(std::string& out) {
    out.clear();
    if (!Consume('"')) return false;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      // JSON forbids raw control characters in strings. Bytes from 0x80 up are given up on, so no
      // UTF-8 has to be checked here.
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ == text_.size()) return false;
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
          // A low surrogate cannot come first; a high one must be followed at once by an escaped
          // low one.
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
    }
    return false;
  }

  // A plain integer (no fraction or exponent) that fits an int.
  bool Int(int& out) {
    SkipBlanks();
    const bool negative = Consume('-');
    const std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Gives up at a 13th digit, which keeps the value far below the 64-bit limit until the range
      // check.
      if (pos_ - start >= 12) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    const std::size_t digits = pos_ - start;
    // Refuses a missing number and a leading zero: "0" passes, "07" does not.
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      return false;
    }
    // The sign is applied before the range check so that -2147483648, whose positive form does not
    // fit an int, is accepted.
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      return false;
    }
    out = static_cast<int>(value);
    return true;
  }

  bool Bool(bool& out) {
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

  // `member(name)` reads each member's value.
  template <class Member>
  bool Object(Member&& member) {
    if (!Consume('{')) return false;
    if (Consume('}')) return true;
    std::string name;
    do {
      // After a comma another name must follow, so {"a":1,} fails here on the closing brace.
      if (!String(name) || !Consume(':') || !member(name)) return false;
    } while (Consume(','));
    return Consume('}');
  }

  template <class Element>
  bool Array(Element&& element) {
    if (!Consume('[')) return false;
    if (Consume(']')) return true;
    do {
      if (!element()) return false;
    } while (Consume(','));
    return Consume(']');
  }

  template <class List>
  bool StringList(List& out) {
    // Each string is read in place into a new last element; a failed read leaves that element
    // behind for the caller to discard.
    return Array([&] { return String(out.emplace_back()); }) && Set(out);
  }

  template <class Map>
  bool StringMap(Map& out) {
    // emplace does not replace, so a repeated key, as in {"a":"1","a":"2"}, gives up instead of
    // choosing a value. A null or a value that is not a string gives up as well.
    return Object([&](const std::string& name) {
             std::string value;
             return String(value) && out.emplace(name, std::move(value)).second;
           }) &&
           Set(out);
  }

  template <class Map>
  bool ListMap(Map& out) {
    return Object([&](const std::string& name) {
             std::vector<std::string> values;
             return StringList(values) && out.emplace(name, std::move(values)).second;
           }) &&
           Set(out);
  }

  // Any value, checked as JSON and dropped.
  bool Skip(int depth = 0) {
    // Bounds the recursion. RecordMembers starts at depth 1, so 32 nested arrays are read and a
    // 33rd gives up.
    if (depth > kQuickDepth) return false;
    SkipBlanks();
    // The switch and Number read the current character without checking, so there has to be one.
    if (pos_ == text_.size()) return false;
    switch (text_[pos_]) {
      case '"': return String(scratch_);
      case '{': return Object([&](const std::string&) { return Skip(depth + 1); });
      case '[': return Array([&] { return Skip(depth + 1); });
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Consume(char c) {
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // What follows the word is not looked at: in "truex" the x is refused when the enclosing object
  // expects a comma or a brace.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::size_t Digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }
  // -?(0|[1-9][0-9]*)(.[0-9]+)?; numbers with an exponent are left to the record decoder.
  bool Number() {
    if (text_[pos_] == '-') ++pos_;
    const std::size_t start = pos_;
    const std::size_t digits = Digits();
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (Digits() == 0) return false;
    }
    // The number may end the text or be followed by anything but an exponent; the caller judges
    // the next character.
    return pos_ == text_.size() || (text_[pos_] != 'e' && text_[pos_] != 'E');
  }
  // Shifts the digits into `out`, so the caller must pass it as 0: "0041" gives 0x41. Fewer than
  // four characters left is a failure.
  bool Hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A nullable list or map that was read is set (written as [] or {} when empty), as the
  // record decoder leaves it.
  template <class Value>
  static bool Set(Value& value) {
    if constexpr (requires { value.MarkSet(); }) value.MarkSet();
    return true;
  }

  std::string_view text_;
  // Never passes the end of the text, which substr relies on: it throws for a start beyond the
  // size.
  std::size_t pos_ = 0;
  std::string scratch_;
};

// Reads the members of a record's object: `read(i)` reads the value of field `i` of `names`,
// named exactly; members no field is named like are skipped. Gives up on a name that matches
// a field only without regard to case, and on a field named twice.
template <class Read>
bool RecordMembers(QuickReader& reader, std::initializer_list<std::string_view> names,
                   Read&& read) {
  // One bit for each field already read, so a list of names may not be longer than the bits of an
  // unsigned.
  unsigned seen = 0;
  return reader.Object([&](const std::string& name) {
    unsigned i = 0;
    for (auto field : names) {
      if (name == field) {
        if ((seen & (1u << i)) != 0) return false;
        seen |= 1u << i;
        return read(i);
      }
      // "body" for "Body" ends the quick way, since skipping it as unknown would silently lose a
      // value the decoder may accept.
      if (SameIgnoringCase(name, field)) return false;
      ++i;
    }
    // Starts at 1 because the value already sits inside the record's object. Names skipped this
    // way may repeat.
    return reader.Skip(1);
  });
}

// The case numbers are positions in the list of names, so a name added or moved there needs its
// case changed too; `default` stands for the last name.
bool ReadOverrides(QuickReader& reader, ScriptOverrides& into) {
  return RecordMembers(reader,
                       {"ResponseCode", "ResponseError", "ResponseBody", "ResponseHeaders",
                        "OverrideError"},
                       [&](unsigned field) {
                         switch (field) {
                           case 0: return reader.Int(into.ResponseCode);
                           case 1: return reader.String(into.ResponseError);
                           case 2: return reader.String(into.ResponseBody);
                           case 3: return reader.StringMap(into.ResponseHeaders);
                           default: return reader.Bool(into.OverrideError);
                         }
                       });
}

// Members not listed, such as the Headers object the core library sends back, are checked as JSON
// and dropped.
bool ReadRequest(QuickReader& reader, MiniRequestObject& into) {
  return RecordMembers(reader,
                       {"SetHeaders", "DeleteHeaders", "Body", "URL", "AddParams",
                        "ExtendedParams", "DeleteParams", "ReturnOverrides", "IgnoreBody"},
                       [&](unsigned field) {
                         switch (field) {
                           case 0: return reader.StringMap(into.SetHeaders);
                           case 1: return reader.StringList(into.DeleteHeaders);
                           case 2: return reader.String(into.Body);
                           case 3: return reader.String(into.URL);
                           case 4: return reader.StringMap(into.AddParams);
                           case 5: return reader.ListMap(into.ExtendedParams);
                           case 6: return reader.StringList(into.DeleteParams);
                           case 7: return ReadOverrides(reader, into.ReturnOverrides);
                           default: return reader.Bool(into.IgnoreBody);
                         }
                       });
}

}  // namespace

// Clears `into` first, so fields absent from the text keep their defaults. When the result is
// false, `into` may be partly filled and must not be used.
bool ReadVMReturnObjectQuickly(std::string_view text, VMReturnObject& into) {
  into = VMReturnObject{};
  QuickReader reader(text);
  const bool read =
      RecordMembers(reader, {"Request", "SessionMeta", "Session", "AuthValue"},
                    [&](unsigned field) {
                      switch (field) {
                        case 0: return ReadRequest(reader, into.Request);
                        case 1: return reader.StringMap(into.SessionMeta);
                        case 2: return false;  // a session: the record decoder's
                        default: return reader.String(into.AuthValue);
                      }
                    });
  // Requires the text to end after the object, blanks aside, so "{} x" is not accepted.
  return read && reader.AtEnd();
}

Result<VMReturnObject> DecodeVMReturnObject(std::string_view text) {
  VMReturnObject decoded;
  if (ReadVMReturnObjectQuickly(text, decoded)) return decoded;
  // The quick way may have filled some fields before giving up; without this reset they could mix
  // with what the decoder reads.
  decoded = VMReturnObject{};
  if (auto read = record::FromJson(text, decoded); !read) return std::unexpected(read.error());
  return decoded;
}

}  // namespace orv::gatewaylib::jsvm
