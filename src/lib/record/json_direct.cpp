/*
 * Moves a position through JSON text and hands out one token at a time, each checked by a Scanner
 * started at that position; it moves past a token only once the scan has succeeded. Tree builds a
 * Json value from these tokens by recursion, and the number conversions succeed only if the whole
 * token converts. Finish prepares a field table's case-folded names, which SkipUnknownMember
 * consults before it lets a member pass. A failure is not rewound, so a caller gives up the whole
 * read.
 */
#include "lib/record/json_direct.hpp"

#include <charconv>

#include "lib/record/json_scanner.hpp"

namespace orv::record::direct {

using json_scan::Scanner;

void Reader::SkipSpace() {
  Scanner scan(text_, at_);
  scan.SkipSpace();
  at_ = scan.At();
}

// A NUL byte in the text gives the same result as the end; AtEnd tells the two apart by position.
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

namespace {

// Tells whether a string held an escape: without one its content is its text.
struct EscapeSink {
  bool escaped = false;
  void Byte(char) { escaped = true; }
  void Sequence(std::string_view) {}
  void CodePoint(char32_t) { escaped = true; }
};

}  // namespace

// The first scan validates the string, finds its end and notes escapes; only a string with escapes
// is scanned again, into scratch_. The next such string overwrites that buffer, so callers copy or
// use the view before reading on.
std::optional<std::string_view> Reader::String() {
  SkipSpace();
  const std::size_t start = at_;
  EscapeSink sink;
  Scanner scan(text_, start);
  if (!scan.String(sink)) return std::nullopt;
  at_ = scan.At();
  // For "ab" with its opening quote at 3, the scan ends at 7, so this takes 2 bytes from 4.
  if (!sink.escaped) return text_.substr(start + 1, at_ - start - 2);  // between the quotes
  scratch_.clear();
  json_scan::TextSink text{scratch_};
  Scanner(text_, start).String(text);
  return std::string_view(scratch_);
}

bool Reader::Literal(std::string_view word) {
  SkipSpace();
  Scanner scan(text_, at_);
  if (!scan.Word(word)) return false;
  at_ = scan.At();
  return true;
}

std::optional<Reader::Number> Reader::NumberToken() {
  SkipSpace();
  Scanner scan(text_, at_);
  if (!scan.Number()) return std::nullopt;
  const std::string_view token = text_.substr(at_, scan.At() - at_);
  at_ = scan.At();
  // Sorted as the full parser sorts them: a fraction or exponent makes a float, a sign an
  // integer, else unsigned.
  NumberKind kind = NumberKind::kUnsigned;
  // Tested before the sign, so -1.5 is a float, while -0 has no such mark and becomes an integer.
  if (token.find_first_of(".eE") != std::string_view::npos) {
    kind = NumberKind::kFloat;
  } else if (token.front() == '-') {
    kind = NumberKind::kInteger;
  }
  return Number{token, kind};
}

bool Reader::SkipValue() {
  // Any value passes, within the nesting left.
  SkipSpace();
  // With 3 containers entered, the limit passed on is 32 - 3 = 29.
  Scanner scan(text_, at_, kMaxDirectDepth - depth_);
  if (!scan.Value(0)) return false;
  at_ = scan.At();
  return true;
}

// A failure may leave `out` half built and depth_ raised, since Leave runs only on success.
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
          // After a comma a value must follow: in [1,] this call meets the bracket, falls to the
          // number case and fails.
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
    // The end of the text and stray bytes land here too, and are refused because they start no
    // number.
    default: {
      auto number = NumberToken();
      if (!number) return false;
      switch (number->kind) {
        case NumberKind::kUnsigned: {
          std::uint64_t u = 0;
          // 18446744073709551616, one above the largest 64-bit value, fails here instead of
          // turning into a double.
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
  // `ec` catches a value out of range; comparing `end` catches text converted only in part.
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

// Runs after all names are added, because a clash shows only once every name is counted: "Id" and
// "ID" both fold to "id", the count is 2, and both are marked.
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
