/*
 * Runs RE2 over a text and turns its results into byte offsets, two per group, with the whole
 * match as group 0. Both loops call MatchAt repeatedly with a moving start position, and must step
 * past empty matches themselves or they would never end. An empty Indexes means no match, so the
 * loops test for it before reading m[0] and m[1]. Expand works on the offsets of one such match
 * and fills in a replacement template.
 */
#include "gatewaylib/regexp/matching.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/utf8/utf8.hpp"

namespace orv::gatewaylib::regexp::matching {

namespace {

// RE2 reports group positions as pointers into the text, so the text must have an address.
std::string_view Addressable(std::string_view text) {
  // With a null pointer, an empty match would look the same as a group that took no part.
  return text.data() != nullptr ? text : std::string_view("", 0);
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Reference {
  std::string_view name;
  int number = -1;  // the group number when the name is one
  std::size_t length = 0;
};

// A "$name" or "${name}" reference at the start of `t`.
std::optional<Reference> ExtractReference(std::string_view t) {
  if (t.size() < 2 || t[0] != '$') return std::nullopt;
  bool brace = t[1] == '{';
  std::size_t start = brace ? 2 : 1;
  std::size_t i = start;
  while (i < t.size() && IsNameByte(t[i])) ++i;
  // No name follows, as in "$", "$-" or "${}".
  if (i == start) return std::nullopt;
  Reference ref;
  ref.name = t.substr(start, i - start);
  if (brace) {
    if (i >= t.size() || t[i] != '}') return std::nullopt;
    ++i;
  }
  ref.length = i;
  int num = 0;
  for (char c : ref.name) {
    // A non-digit makes the whole name a plain name: "$1x" looks up "1x", while "${1}x" is group 1
    // and then x. The bound keeps num below 1,000,000,000, so it cannot overflow a 32-bit int.
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  // "$0" is still the whole match, but "$01" is looked up as the name "01".
  if (ref.name.size() > 1 && ref.name[0] == '0') num = -1;  // no leading zeros
  ref.number = num;
  return ref;
}

void AppendGroup(std::string& dst, std::string_view src, const Indexes& match, std::size_t group) {
  // A group number beyond the match, or a group that took no part, adds nothing.
  if (2 * group + 1 < match.size() && match[2 * group] >= 0) {
    dst.append(src.substr(match[2 * group], match[2 * group + 1] - match[2 * group]));
  }
}

}  // namespace

std::size_t RuneWidth(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  char32_t cp = 0;
  // At least 1, so that a caller stepping by this width gets past a malformed byte.
  return std::max<std::size_t>(utf8::SequenceLength(s, pos, cp), 1);
}

Indexes MatchAt(const re2::RE2& re, std::string_view text, std::size_t pos, int groups) {
  text = Addressable(text);
  if (pos > text.size()) return {};
  std::vector<re2::StringPiece> found(groups + 1);
  // The whole text goes in with a start position, not a substring, so that ^ and \b at `pos` still
  // see what comes before it.
  if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED,
                found.data(), groups + 1)) {
    return {};
  }
  Indexes out;
  out.reserve(2 * found.size());
  for (const auto& g : found) {
    // Null marks a group that took no part; a group that matched empty text has a real pointer and
    // gives start equal to end.
    if (g.data() == nullptr) {
      out.push_back(-1);
      out.push_back(-1);
    } else {
      int start = static_cast<int>(g.data() - text.data());
      out.push_back(start);
      out.push_back(start + static_cast<int>(g.size()));
    }
  }
  return out;
}

void AllMatches(const re2::RE2& re, std::string_view text, int n, int groups,
                const std::function<void(const Indexes&)>& deliver) {
  text = Addressable(text);
  // Each pass moves pos on by at least one byte, so size + 1 matches, one per offset and one at
  // the end, are the most there can be.
  std::size_t limit = n < 0 ? text.size() + 1 : static_cast<std::size_t>(n);
  std::size_t pos = 0;
  std::size_t count = 0;
  long prev_match_end = -1;
  while (count < limit && pos <= text.size()) {
    Indexes m = MatchAt(re, text, pos, groups);
    if (m.empty()) break;
    bool accept = true;
    // Matches start at or after pos, so an end equal to pos means an empty match there. For a* on
    // "baaac" the matches are [0,0], [1,4], [4,4] and [5,5]; [4,4] touches the end of [1,4] and is
    // not delivered.
    if (static_cast<std::size_t>(m[1]) == pos) {
      if (m[0] == prev_match_end) accept = false;  // empty match right after the previous one
      std::size_t width = RuneWidth(text, pos);
      // At the end of the text the width is 0, and pos goes one past it to end the loop.
      pos = width > 0 ? pos + width : text.size() + 1;
    } else {
      pos = m[1];
    }
    prev_match_end = m[1];
    if (accept) {
      deliver(m);
      ++count;
    }
  }
}

std::string ReplaceAll(const re2::RE2& re, std::string_view src, int groups,
                       const std::function<void(std::string&, const Indexes&)>& repl) {
  src = Addressable(src);
  std::string out;
  std::size_t last_match_end = 0;
  std::size_t search_pos = 0;
  while (search_pos <= src.size()) {
    Indexes m = MatchAt(re, src, search_pos, groups);
    if (m.empty()) break;
    out.append(src.substr(last_match_end, m[0] - last_match_end));
    // No replacement for an empty match right after another match.
    if (static_cast<std::size_t>(m[1]) > last_match_end || m[0] == 0) repl(out, m);
    last_match_end = m[1];
    std::size_t width = RuneWidth(src, search_pos);
    // Goes to the end of the match, or one rune on if the match ends before that, so an empty
    // match cannot be found forever. At the end of the text the width is 0 and the second branch
    // steps past it. With a* replaced by x, "baaac" becomes "xbxcx".
    if (search_pos + width > static_cast<std::size_t>(m[1]))
      search_pos += width;
    else if (search_pos + 1 > static_cast<std::size_t>(m[1]))
      ++search_pos;
    else
      search_pos = m[1];
  }
  out.append(src.substr(last_match_end));
  return out;
}

void Expand(std::string& dst, std::string_view tmpl, std::string_view src, const Indexes& match,
            const std::vector<std::string>& names) {
  while (!tmpl.empty()) {
    std::size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) {
      dst.append(tmpl);
      return;
    }
    dst.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar);
    if (tmpl.size() > 1 && tmpl[1] == '$') {
      dst.push_back('$');
      tmpl.remove_prefix(2);
      continue;
    }
    auto ref = ExtractReference(tmpl);
    if (!ref) {
      dst.push_back('$');  // malformed: the dollar is plain text
      tmpl.remove_prefix(1);
      continue;
    }
    if (ref->number >= 0) {
      AppendGroup(dst, src, match, ref->number);
    } else {
      // The index in `names` is the group number. The first equal name wins, and an unknown name
      // expands to nothing.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == ref->name) {
          AppendGroup(dst, src, match, i);
          break;
        }
      }
    }
    tmpl.remove_prefix(ref->length);
  }
}

}  // namespace orv::gatewaylib::regexp::matching
