/*
 * Wraps RE2 in Go-style operations, keeping the compiled expression behind a shared pointer to
 * const so that wrappers and the compile cache can hold the same one. The cached operations build
 * a key from the mode, the pattern and their arguments, then hand their cache a lambda that does
 * the uncached work. That work goes through the matching helpers, whose offset pairs Slice and
 * Groups turn into text. A wrapper's mode and expression have to change together, because the keys
 * record only the mode and the pattern's text.
 */
#include "gatewaylib/regexp/regexp.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "gatewaylib/regexp/cache.hpp"
#include "gatewaylib/regexp/matching.hpp"

namespace orv::gatewaylib::regexp {

namespace {

// POSIX mode gets both the restricted syntax and longest matching, kLongest only the latter, so
// Longest can recompile a pattern without changing which syntax it is read in. Logging is off
// because CompileNoCache returns the error to its caller.
re2::RE2::Options OptionsFor(Mode mode) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  if (mode == Mode::kPosix) opts.set_posix_syntax(true);
  if (mode != Mode::kLeftmostFirst) opts.set_longest_match(true);
  return opts;
}

std::string ReadAll(std::istream& in) {
  // Reads from the stream's current position to its end, blanks included, so offsets found in the
  // result count from where the stream stood.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Slice(std::string_view s, const Indexes& m, std::size_t group) {
  // The size test covers both no match (m is empty) and a group beyond those recorded; a negative
  // start marks a group that took no part. With m = {0, 9, 0, 3, 4, 9}, group 2 is the 5 bytes
  // from offset 4.
  if (2 * group + 1 >= m.size() || m[2 * group] < 0) return {};
  return std::string(s.substr(m[2 * group], m[2 * group + 1] - m[2 * group]));
}

std::vector<std::string> Groups(std::string_view s, const Indexes& m) {
  std::vector<std::string> out;
  out.reserve(m.size() / 2);
  // Empty offsets give no elements, which is how "no match" becomes {}; {0, 2, -1, -1} still gives
  // two, the second empty.
  for (std::size_t g = 0; g < m.size() / 2; ++g) out.push_back(Slice(s, m, g));
  return out;
}

}  // namespace

Regexp::Regexp(std::shared_ptr<const re2::RE2> re, Mode mode, bool from_cache)
    : FromCache(from_cache), re_(std::move(re)), mode_(mode) {}

Result<Regexp> CompileNoCache(std::string_view pattern, Mode mode) {
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                             OptionsFor(mode));
  // RE2's constructor does not throw on a bad pattern; ok() has to be asked before the expression
  // is used.
  if (!re->ok()) return Fail(re->error(), ErrorKind::kInvalidArgument);
  return Regexp(std::move(re), mode, false);
}

Result<Regexp> CompileCache::Do(std::string_view pattern) {
  if (!enabled_) return DoNoCache(pattern);
  // The pattern alone is enough as the key because one CompileCache hands out one mode_; POSIX
  // patterns go to an instance of their own.
  if (auto hit = store_.Get(pattern)) return Regexp(std::move(*hit), mode_, true);
  auto fresh = DoNoCache(pattern);
  // Leaves before Add, so a failed compile is not stored and a bad pattern is compiled again on
  // the next call.
  if (!fresh) return fresh;
  // Nothing changes a stored expression: Longest compiles a new one for its wrapper.
  store_.Add(pattern, fresh->re_);
  return fresh;
}

Result<Regexp> Compile(std::string_view pattern) { return Caches().compile.Do(pattern); }
Result<Regexp> CompilePOSIX(std::string_view pattern) { return Caches().compile_posix.Do(pattern); }

Regexp MustCompile(std::string_view pattern) {
  auto re = Compile(pattern);
  if (!re) {
    throw Panic("regexp: Compile(" + Quote(pattern) + "): " + re.error().message);
  }
  return std::move(*re);
}

Regexp Regexp::Copy() const { return Regexp(re_, mode_, FromCache); }

void Regexp::Longest() {
  // kLongest and kPosix already prefer the longest match, so a POSIX wrapper keeps its mode and
  // its syntax.
  if (!re_ || mode_ != Mode::kLeftmostFirst) return;
  re_ = std::make_shared<const re2::RE2>(re_->pattern(), OptionsFor(Mode::kLongest));
  // Must follow the new expression: the pattern's text is unchanged, so under the old mode "a|ab"
  // on "ab" would share its keys with leftmost-first results.
  mode_ = Mode::kLongest;
}

std::string Regexp::String() const { return re_ ? re_->pattern() : std::string(); }

int Regexp::NumSubexp() const { return re_ ? re_->NumberOfCapturingGroups() : 0; }

std::vector<std::string> Regexp::SubexpNames() const {
  if (!re_) return {};
  // One place more than there are groups: index 0 stands for the whole match. RE2 lists only named
  // groups, so the other places stay empty.
  std::vector<std::string> names(re_->NumberOfCapturingGroups() + 1);
  for (const auto& [index, name] : re_->CapturingGroupNames()) names[index] = name;
  return names;
}

std::pair<std::string, bool> Regexp::LiteralPrefix() const {
  if (!re_) return {"", false};
  // The literal run at the start of the pattern; a quantifier takes back the last character.
  const std::string& p = re_->pattern();
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  std::string prefix;
  std::size_t i = 0;
  std::size_t last_start = 0;
  while (i < p.size()) {
    char c = p[i];
    // An escaped metacharacter counts as the plain character and takes two bytes of the pattern.
    // In "\d" the "d" is not in kMeta, so the backslash falls to the next branch and ends the run.
    if (c == '\\' && i + 1 < p.size() && kMeta.find(p[i + 1]) != std::string_view::npos) {
      c = p[i + 1];
      i += 2;
    } else if (kMeta.find(c) != std::string_view::npos) {
      break;
    } else {
      ++i;
    }
    // Remembers where the latest character began. For "abc+" it is 2 when the loop stops at "+",
    // and the resize below leaves "ab", since the quantifier belongs to the "c".
    last_start = prefix.size();
    prefix.push_back(c);
  }
  if (i == p.size()) return {prefix, true};
  if (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{') prefix.resize(last_start);
  // "a|b" stops with "a" collected, but the text "b" matches too, so no prefix can be promised.
  if (p[i] == '|') prefix.clear();
  return {prefix, false};
}

bool Regexp::MatchString(std::string_view s) const {
  if (!re_) return false;
  PooledKey key;
  // The key holds the pattern's text, not the expression's address, so separately compiled
  // wrappers of one pattern and mode share results.
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(s);
  return Caches().match_string.Do(
      *key, [&] { return re2::RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *re_); });
}

bool Regexp::Match(std::string_view b) const {
  if (!re_) return false;
  PooledKey key;
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendBytes(b);
  return Caches().match.Do(
      *key, [&] { return re2::RE2::PartialMatch(re2::StringPiece(b.data(), b.size()), *re_); });
}

bool Regexp::MatchReader(std::istream& in) const {
  if (!re_) return false;
  std::string text = ReadAll(in);
  return re2::RE2::PartialMatch(text, *re_);
}

std::string Regexp::FindString(std::string_view s) const {
  if (!re_) return {};
  return Slice(s, matching::MatchAt(*re_, s, 0, 0), 0);
}

Indexes Regexp::FindStringIndex(std::string_view s) const {
  if (!re_) return {};
  return matching::MatchAt(*re_, s, 0, 0);
}

Indexes Regexp::FindReaderIndex(std::istream& in) const {
  if (!re_) return {};
  return FindStringIndex(ReadAll(in));
}

std::vector<std::string> Regexp::FindStringSubmatch(std::string_view s) const {
  if (!re_) return {};
  PooledKey key;
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(s);
  return Caches().find_string_submatch.Do(*key, [&] { return FindSubmatch(s); });
}

std::vector<std::string> Regexp::FindSubmatch(std::string_view b) const {
  if (!re_) return {};
  return Groups(b, matching::MatchAt(*re_, b, 0, NumSubexp()));
}

Indexes Regexp::FindStringSubmatchIndex(std::string_view s) const {
  if (!re_) return {};
  return matching::MatchAt(*re_, s, 0, NumSubexp());
}

bool Regexp::FirstSubmatch(std::string_view s, std::span<std::string_view> groups) const {
  if (!re_) return false;
  if (s.data() == nullptr) s = std::string_view("", 0);
  // A short span asks RE2 for fewer groups, and an empty one only whether there is a match. Places
  // past the last group are left as they were.
  const std::size_t n = std::min(groups.size(), static_cast<std::size_t>(NumSubexp()) + 1);
  std::array<re2::StringPiece, 17> inline_found;
  std::vector<re2::StringPiece> more;
  re2::StringPiece* found = inline_found.data();
  // The array's 17 places hold the whole match and 16 groups; only a larger n makes the vector
  // allocate.
  if (n > inline_found.size()) {
    more.resize(n);
    found = more.data();
  }
  if (!re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, found,
                  static_cast<int>(n))) {
    // Returns before the copy below, so the caller's groups keep their old contents when nothing
    // matches.
    return false;
  }
  for (std::size_t g = 0; g < n; ++g) {
    groups[g] =
        found[g].data() ? std::string_view(found[g].data(), found[g].size()) : std::string_view();
  }
  return true;
}

Indexes Regexp::FindReaderSubmatchIndex(std::istream& in) const {
  if (!re_) return {};
  return FindStringSubmatchIndex(ReadAll(in));
}

std::vector<std::string> Regexp::FindAllString(std::string_view s, int n) const {
  if (!re_) return {};
  PooledKey key;
  // The limit is part of the key because it changes the result: "a" in "banana" gives one match
  // for n = 1 and three for n = -1.
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(s).AppendInt(n);
  return Caches().find_all_string.Do(*key, [&] { return FindAll(s, n); });
}

std::vector<std::string> Regexp::FindAll(std::string_view b, int n) const {
  std::vector<std::string> out;
  if (!re_) return out;
  // The limit and the choice of which empty matches to report are left to AllMatches; the callback
  // only collects.
  matching::AllMatches(*re_, b, n, 0, [&](const Indexes& m) { out.push_back(Slice(b, m, 0)); });
  return out;
}

std::vector<Indexes> Regexp::FindAllStringIndex(std::string_view s, int n) const {
  std::vector<Indexes> out;
  if (!re_) return out;
  matching::AllMatches(*re_, s, n, 0, [&](const Indexes& m) { out.push_back(m); });
  return out;
}

std::vector<std::vector<std::string>> Regexp::FindAllStringSubmatch(std::string_view s,
                                                                    int n) const {
  if (!re_) return {};
  PooledKey key;
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(s).AppendInt(n);
  return Caches().find_all_string_submatch.Do(*key, [&] { return FindAllSubmatch(s, n); });
}

std::vector<std::vector<std::string>> Regexp::FindAllSubmatch(std::string_view b, int n) const {
  std::vector<std::vector<std::string>> out;
  if (!re_) return out;
  matching::AllMatches(*re_, b, n, NumSubexp(),
                       [&](const Indexes& m) { out.push_back(Groups(b, m)); });
  return out;
}

std::vector<Indexes> Regexp::FindAllStringSubmatchIndex(std::string_view s, int n) const {
  std::vector<Indexes> out;
  if (!re_) return out;
  matching::AllMatches(*re_, s, n, NumSubexp(), [&](const Indexes& m) { out.push_back(m); });
  return out;
}

std::string Regexp::ReplaceAllString(std::string_view src, std::string_view repl) const {
  if (!re_) return {};
  PooledKey key;
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(src).AppendString(repl);
  return Caches().replace_all_string.Do(*key, [&] { return ReplaceAll(src, repl); });
}

std::string Regexp::ReplaceAll(std::string_view src, std::string_view repl) const {
  if (!re_) return {};
  // Groups are needed only when the replacement refers to them.
  int groups = repl.find('$') != std::string_view::npos ? NumSubexp() : 0;
  auto names = SubexpNames();
  return matching::ReplaceAll(*re_, src, groups, [&](std::string& out, const Indexes& m) {
    matching::Expand(out, repl, src, m, names);
  });
}

std::string Regexp::ReplaceAllLiteralString(std::string_view src, std::string_view repl) const {
  if (!re_) return {};
  PooledKey key;
  // The same parts as in ReplaceAllString, so the two need separate caches: "$1" is copied as it
  // stands here but expanded there.
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(src).AppendString(repl);
  return Caches().replace_all_literal_string.Do(*key, [&] { return ReplaceAllLiteral(src, repl); });
}

std::string Regexp::ReplaceAllLiteral(std::string_view src, std::string_view repl) const {
  if (!re_) return {};
  return matching::ReplaceAll(*re_, src, 0,
                              [&](std::string& out, const Indexes&) { out.append(repl); });
}

std::string Regexp::ReplaceAllFunc(std::string_view src, const ReplaceFunc& repl) const {
  if (!re_) return {};
  return matching::ReplaceAll(*re_, src, 0, [&](std::string& out, const Indexes& m) {
    out.append(repl(src.substr(m[0], m[1] - m[0])));
  });
}

std::string Regexp::ReplaceAllStringFunc(std::string_view src, const ReplaceFunc& repl) const {
  return ReplaceAllFunc(src, repl);
}

std::string Regexp::ReplaceAllStringFunc(std::string_view src, const ReplaceFunc& repl,
                                         std::string_view identity) const {
  if (!re_) return {};
  PooledKey key;
  key->AppendTag(mode_).AppendString(re_->pattern()).AppendString(src).AppendString(identity);
  return Caches().replace_all_string_func.Do(*key, [&] { return ReplaceAllFunc(src, repl); });
}

std::string Regexp::Expand(std::string dst, std::string_view tmpl, std::string_view src,
                           const Indexes& match) const {
  if (!re_) return {};
  matching::Expand(dst, tmpl, src, match, SubexpNames());
  return dst;
}

std::vector<std::string> Regexp::Split(std::string_view s, int n) const {
  if (!re_ || n == 0) return {};
  // Empty text gives one empty piece, except under an empty pattern, whose match at offset 0 adds
  // no piece below and leaves {}.
  if (!re_->pattern().empty() && s.empty()) return {""};
  std::vector<std::string> out;
  std::size_t begin = 0;
  std::size_t end = 0;
  for (const auto& m : FindAllStringIndex(s, n)) {
    // Stops one short of n so that the rest becomes the last piece: "banana" cut at "a" with n = 2
    // gives "b" and then "nana".
    if (n > 0 && out.size() == static_cast<std::size_t>(n - 1)) break;
    end = m[0];
    // A match ending at offset 0 is an empty one at the start and would only add an empty first
    // piece.
    if (m[1] != 0) out.emplace_back(s.substr(begin, end - begin));
    begin = m[1];
  }
  // When end is the text's size, the last match was empty and at the very end, so nothing follows
  // it. In "banana" the last "a" has end = 5 of 6, which adds the final "".
  if (end != s.size()) out.emplace_back(s.substr(begin));
  return out;
}

}  // namespace orv::gatewaylib::regexp
