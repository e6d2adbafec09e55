#pragma once
// Compiled regular expressions (RE2 syntax and semantics) with caches: compiled patterns and
// the results of the most used string operations are kept for 60 s, so that patterns taken
// from API definitions are not recompiled and re-evaluated on every request.
//
//   auto re = regexp::Compile("^/orders/(\\d+)");      // Result<Regexp>, through the cache
//   if (re && re->MatchString(path)) ...
//   auto parts = re->FindStringSubmatch(path);          // {} when nothing matches
//
// Every operation has the meaning of the Go-style operation of the same name: leftmost-first
// matching (leftmost-longest after Longest, or for CompilePOSIX), byte offsets, $1 / $name /
// ${name} expansion in replacements, no empty match reported right after a previous match.
// Byte-sequence and string variants are the same here: both take and give text. A Regexp
// without an expression (default-constructed) never fails; each operation gives its empty
// result. Cached results are copies; callers may change them.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace re2 {
class RE2;
}

namespace orv::gatewaylib::regexp {

class CompileCache;

// Matching flavour; part of every cache key, so results of one flavour never serve another.
enum class Mode : std::uint8_t { kLeftmostFirst, kLongest, kPosix };

// Byte offsets: a pair for a match, 2 per group for submatches (-1 for a group that took no
// part); empty when there is no match.
using Indexes = std::vector<int>;

class Regexp {
 public:
  Regexp() = default;
  Regexp(std::shared_ptr<const re2::RE2> re, Mode mode, bool from_cache);

  // True when the expression was taken from the compile cache.
  bool FromCache = false;

  bool HasExpression() const { return re_ != nullptr; }
  // The engine's compiled expression, or nullptr.
  const re2::RE2* Engine() const { return re_.get(); }
  Mode GetMode() const { return mode_; }

  Regexp Copy() const;
  // Switches this wrapper to leftmost-longest matching; never changes a cached expression.
  void Longest();

  std::string String() const;
  int NumSubexp() const;
  std::vector<std::string> SubexpNames() const;
  std::pair<std::string, bool> LiteralPrefix() const;

  // Cached (matchStringCache, matchCache).
  bool MatchString(std::string_view s) const;
  bool Match(std::string_view b) const;
  bool MatchReader(std::istream& in) const;

  std::string FindString(std::string_view s) const;
  std::string Find(std::string_view b) const { return FindString(b); }
  Indexes FindStringIndex(std::string_view s) const;
  Indexes FindIndex(std::string_view b) const { return FindStringIndex(b); }
  Indexes FindReaderIndex(std::istream& in) const;
  // Cached (findStringSubmatchCache): the match and each group's text; {} for no match.
  std::vector<std::string> FindStringSubmatch(std::string_view s) const;
  std::vector<std::string> FindSubmatch(std::string_view b) const;
  Indexes FindStringSubmatchIndex(std::string_view s) const;
  // The first match's text and its groups' as views into `s`, written to the first
  // NumSubexp() + 1 places of `groups` (at most its size; an empty view for a group that took
  // no part); false when nothing matches. Uncached; allocates nothing for up to 16 groups.
  bool FirstSubmatch(std::string_view s, std::span<std::string_view> groups) const;
  Indexes FindSubmatchIndex(std::string_view b) const { return FindStringSubmatchIndex(b); }
  Indexes FindReaderSubmatchIndex(std::istream& in) const;

  // At most n matches (all when n < 0). FindAllString and FindAllStringSubmatch are cached.
  std::vector<std::string> FindAllString(std::string_view s, int n) const;
  std::vector<std::string> FindAll(std::string_view b, int n) const;
  std::vector<Indexes> FindAllStringIndex(std::string_view s, int n) const;
  std::vector<Indexes> FindAllIndex(std::string_view b, int n) const {
    return FindAllStringIndex(b, n);
  }
  std::vector<std::vector<std::string>> FindAllStringSubmatch(std::string_view s, int n) const;
  std::vector<std::vector<std::string>> FindAllSubmatch(std::string_view b, int n) const;
  std::vector<Indexes> FindAllStringSubmatchIndex(std::string_view s, int n) const;
  std::vector<Indexes> FindAllSubmatchIndex(std::string_view b, int n) const {
    return FindAllStringSubmatchIndex(b, n);
  }

  // ReplaceAllString and ReplaceAllLiteralString are cached.
  std::string ReplaceAllString(std::string_view src, std::string_view repl) const;
  std::string ReplaceAll(std::string_view src, std::string_view repl) const;
  std::string ReplaceAllLiteralString(std::string_view src, std::string_view repl) const;
  std::string ReplaceAllLiteral(std::string_view src, std::string_view repl) const;
  using ReplaceFunc = std::function<std::string(std::string_view)>;
  std::string ReplaceAllFunc(std::string_view src, const ReplaceFunc& repl) const;
  // Uncached: a function has no identity of its own.
  std::string ReplaceAllStringFunc(std::string_view src, const ReplaceFunc& repl) const;
  // Cached (replaceAllStringFuncCache) under `identity`, which must name everything the
  // function's result depends on besides its argument (e.g. "strip:" + listen path).
  std::string ReplaceAllStringFunc(std::string_view src, const ReplaceFunc& repl,
                                   std::string_view identity) const;

  // The template expanded with the groups of one match (as given by a ...SubmatchIndex call),
  // appended to dst.
  std::string Expand(std::string dst, std::string_view tmpl, std::string_view src,
                     const Indexes& match) const;
  std::string ExpandString(std::string dst, std::string_view tmpl, std::string_view src,
                           const Indexes& match) const {
    return Expand(std::move(dst), tmpl, src, match);
  }

  // The text cut at each match, at most n pieces (all when n < 0); {} for n == 0.
  std::vector<std::string> Split(std::string_view s, int n) const;

 private:
  friend class CompileCache;
  std::shared_ptr<const re2::RE2> re_;
  Mode mode_ = Mode::kLeftmostFirst;
};

// Compiles through the package's compile caches; the error is the engine's ("missing ]: [a").
Result<Regexp> Compile(std::string_view pattern);
Result<Regexp> CompilePOSIX(std::string_view pattern);
// Compiles without any cache.
Result<Regexp> CompileNoCache(std::string_view pattern, Mode mode = Mode::kLeftmostFirst);

// A pattern that does not compile is a programming error: MustCompile throws Panic with
// "regexp: Compile(" + the quoted pattern + "): " + the engine's error.
struct Panic : std::logic_error {
  using std::logic_error::logic_error;
};
Regexp MustCompile(std::string_view pattern);

// The pattern between backquotes when it can stand there unchanged, else a double-quoted
// literal with backslash escapes.
std::string Quote(std::string_view pattern);

}  // namespace orv::gatewaylib::regexp
