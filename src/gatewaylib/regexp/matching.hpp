#pragma once
// The matching loops the wrapper's operations share, over the RE2 engine.
#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>

#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::regexp::matching {

// The first match starting at or after `pos`: offsets of the match and of `groups` groups
// (-1 for a group that took no part); empty when there is none.
Indexes MatchAt(const re2::RE2& re, std::string_view text, std::size_t pos, int groups);

// Successive non-overlapping matches, at most n (all when n < 0); an empty match right after
// a previous match is not reported.
void AllMatches(const re2::RE2& re, std::string_view text, int n, int groups,
                const std::function<void(const Indexes&)>& deliver);

// Every match replaced by what `repl` appends for it (given the match offsets, with `groups`
// groups); an empty match right after a previous match is not replaced.
std::string ReplaceAll(const re2::RE2& re, std::string_view src, int groups,
                       const std::function<void(std::string&, const Indexes&)>& repl);

// Appends `tmpl` with $1, $name and ${name} expanded from the match; $$ is a dollar sign; a
// malformed reference is kept as it is written.
void Expand(std::string& dst, std::string_view tmpl, std::string_view src, const Indexes& match,
            const std::vector<std::string>& names);

// Width of the UTF-8 sequence at `pos` (1 for a byte that starts none; 0 at the end).
std::size_t RuneWidth(std::string_view s, std::size_t pos);

}  // namespace orv::gatewaylib::regexp::matching
