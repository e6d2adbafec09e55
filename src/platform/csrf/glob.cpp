#include "platform/csrf/glob.hpp"

namespace orv::platform::csrf {
namespace {

// Length of the class starting at pattern[0] == '[' up to and including its ']', or 0 when it
// is malformed. Sets `hit` to whether `c` belongs to it.
std::size_t MatchClass(std::string_view pattern, char c, bool& hit) {
  std::size_t i = 1;
  bool negated = i < pattern.size() && pattern[i] == '^';
  if (negated) ++i;
  bool in = false;
  bool any = false;
  auto next = [&](char& out) {
    if (i >= pattern.size()) return false;
    if (pattern[i] == '\\') {
      if (++i >= pattern.size()) return false;
    } else if (pattern[i] == '-' || pattern[i] == ']') {
      return false;
    }
    out = pattern[i++];
    return true;
  };
  while (true) {
    if (i >= pattern.size()) return 0;
    if (pattern[i] == ']' && any) break;
    char lo;
    if (!next(lo)) return 0;
    char hi = lo;
    if (i < pattern.size() && pattern[i] == '-') {
      ++i;
      if (!next(hi) || hi < lo) return 0;
    }
    any = true;
    if (lo <= c && c <= hi) in = true;
  }
  hit = in != negated;
  return i + 1;
}

// Validates the pattern once, so that a malformed one never matches anything.
bool WellFormed(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '\\') {
      if (i + 1 >= pattern.size()) return false;
      i += 2;
    } else if (pattern[i] == '[') {
      bool hit;
      std::size_t n = MatchClass(pattern.substr(i), 'a', hit);
      if (n == 0) return false;
      i += n;
    } else {
      ++i;
    }
  }
  return true;
}

bool Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    char p = pattern.front();
    if (p == '*') {
      pattern.remove_prefix(1);
      // Try every split of the run of non-"/" characters.
      for (std::size_t n = 0;; ++n) {
        if (Match(pattern, name.substr(n))) return true;
        if (n >= name.size() || name[n] == '/') return false;
      }
    }
    if (name.empty()) return false;
    if (p == '?') {
      if (name.front() == '/') return false;
      pattern.remove_prefix(1);
    } else if (p == '[') {
      bool hit = false;
      std::size_t n = MatchClass(pattern, name.front(), hit);
      if (!hit) return false;
      pattern.remove_prefix(n);
    } else {
      if (p == '\\') pattern.remove_prefix(1);
      if (pattern.front() != name.front()) return false;
      pattern.remove_prefix(1);
    }
    name.remove_prefix(1);
  }
  return name.empty();
}

}  // namespace

std::optional<bool> GlobMatch(std::string_view pattern, std::string_view name) {
  if (!WellFormed(pattern)) return std::nullopt;
  return Match(pattern, name);
}

}  // namespace orv::platform::csrf
