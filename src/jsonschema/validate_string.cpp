// String keywords: lengths, pattern and format, and the password-policy keywords
// ("minNumeric", "minSpecial", "multiCase", "disableSequential").
#include <re2/re2.h>

#include "jsonschema/format_checkers.hpp"
#include "jsonschema/regex.hpp"
#include "jsonschema/walk.hpp"

namespace orv::jsonschema {
namespace {

// Each of these expressions is compiled on first use and then shared; initialization of a local
// static is thread-safe.
const RE2& RxNumeric() {
  static const RE2 rx(R"(\pN)", QuietOptions());
  return rx;
}
// Special means neither a letter nor a number, so spaces count.
const RE2& RxSpecial() {
  static const RE2 rx(R"([^\pN\pL])", QuietOptions());
  return rx;
}
const RE2& RxLowerOrDigit() {
  static const RE2 rx(R"([\p{Ll}\pN])", QuietOptions());
  return rx;
}
const RE2& RxUpper() {
  static const RE2 rx(R"(\p{Lu})", QuietOptions());
  return rx;
}
const RE2& RxAscending() {
  static const RE2 rx(
      "(?i)(abc|bcd|cde|def|efg|fgh|ghi|hij|ijk|jkl|klm|lmn|mno|nop|opq|pqr|qrs|rst|stu|tuv|"
      "uvw|vwx|wxy|xyz|012|123|234|345|456|567|678|789)",
      QuietOptions());
  return rx;
}

// Code points, counting each byte that does not continue a sequence.
long long CodePoints(std::string_view s) {
  long long n = 0;
  for (char c : s) {
    // "é" is the bytes C3 A9; A9 & C0 is 80, so only C3 is counted.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Counts matches that do not overlap. The expression must not match empty text, as the input would
// then never advance and the loop would not end.
long long CountMatches(std::string_view s, const RE2& rx) {
  re2::StringPiece input(s.data(), s.size());
  long long n = 0;
  while (RE2::FindAndConsume(&input, rx)) ++n;
  return n;
}

// Length of the code point starting at s[i]: the bytes of a well-formed sequence, else 1.
std::size_t CodePointLength(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80             ? 1
                  : (b & 0xE0) == 0xC0 ? 2
                  : (b & 0xF0) == 0xE0 ? 3
                  : (b & 0xF8) == 0xF0 ? 4
                                       : 1;
  // Keeps the loop below inside the text. As the result is at least 1, a caller stepping by it
  // always moves on.
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Repeats come first, then ascending runs. "aaaa" gives "aa" twice, at bytes 2 and 3. Runs do not
// overlap: "abcd" gives only "abc", because the search resumes at "d".
std::vector<std::string> SequentialFindings(std::string_view s) {
  std::vector<std::string> findings;
  // Three equal bytes in a row ending at a code point's start: the first two are a finding.
  for (std::size_t i = 0; i < s.size(); i += CodePointLength(s, i)) {
    if (i >= 2 && s[i - 2] == s[i - 1] && s[i - 1] == s[i]) {
      findings.emplace_back(s.substr(i - 2, 2));
    }
  }
  re2::StringPiece input(s.data(), s.size());
  std::string run;
  while (RE2::FindAndConsume(&input, RxAscending(), &run)) findings.push_back(run);
  return findings;
}

}  // namespace

// The keywords are independent, so one string can collect several errors.
void Walker::ValidateString(const SubSchema& node, const Value& v, const PathLink& at,
                            ValidationResult& r) {
  if (!v.IsString()) return;
  std::string_view s = v.Text();

  if (node.min_length || node.max_length) {
    long long length = CodePoints(s);
    if (node.min_length && length < *node.min_length) {
      Add(r, ErrorKind::StringLengthGTE, at, v, {{"min", std::int64_t{*node.min_length}}});
    }
    if (node.max_length && length > *node.max_length) {
      Add(r, ErrorKind::StringLengthLTE, at, v, {{"max", std::int64_t{*node.max_length}}});
    }
  }
  if (node.min_numeric && CountMatches(s, RxNumeric()) < *node.min_numeric) {
    Add(r, ErrorKind::StringNumericGTE, at, v, {{"min_numeric", std::int64_t{*node.min_numeric}}});
  }
  if (node.min_special && CountMatches(s, RxSpecial()) < *node.min_special) {
    Add(r, ErrorKind::StringSpecialGTE, at, v, {{"min_special", std::int64_t{*node.min_special}}});
  }
  // A digit can stand in for the lower-case letter: "A1" passes, while "AB" and "ab" fail.
  if (node.multi_case &&
      (!RE2::PartialMatch(s, RxLowerOrDigit()) || !RE2::PartialMatch(s, RxUpper()))) {
    Add(r, ErrorKind::StringMultiCase, at, v, {{"multi_case", true}});
  }
  if (node.disable_sequential) {
    // All findings go into one error, so "aaa123" reports "aa, 123".
    auto findings = SequentialFindings(s);
    if (!findings.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += findings[i];
      }
      Add(r, ErrorKind::StringSequential, at, v, {{"sequential_chars", std::move(joined)}});
    }
  }
  // A match anywhere in the string is enough unless the pattern has its own anchors.
  if (node.pattern && !RE2::PartialMatch(s, *node.pattern)) {
    Add(r, ErrorKind::DoesNotMatchPattern, at, v, {{"pattern", node.pattern_text}});
  }
  if (!node.format.empty() && !FormatCheckers().IsFormat(node.format, s)) {
    Add(r, ErrorKind::DoesNotMatchFormat, at, v, {{"format", node.format}});
  }
  r.IncrementScore();
}

}  // namespace orv::jsonschema
