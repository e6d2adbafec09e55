#include "lib/record/json_member.hpp"

#include <cstddef>

#include "lib/record/json_scanner.hpp"

namespace orv::record {
namespace {

using json_scan::Scanner;
using json_scan::TextSink;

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
  void Sequence(std::string_view bytes) {
    // Plain ASCII compares byte by byte; any other sequence matches no ASCII name.
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        exact = folded = false;
        return;
      }
      Byte(c);
    }
  }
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
