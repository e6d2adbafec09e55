#pragma once
// A regular expression with an optional inversion, as URL-rewrite triggers match values.
//
//   StringRegexMap m{.MatchPattern = "^gold$"};
//   if (!m.Init()) ...                       // logged; the matcher then never matches
//   auto [matched, groups] = m.FindStringSubmatch(value);
#include <string>
#include <utility>
#include <vector>

#include "gatewaylib/regexp/regexp.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::apidef {

struct StringRegexMap {
  std::string MatchPattern;
  bool Reverse = false;
  regexp::Regexp matchRegex;  // compiled by Init; in memory only

  // Compiles MatchPattern through the compile cache; on failure logs it and keeps no
  // expression.
  Status Init();
  // The leftmost match in value; empty when nothing matches or nothing is compiled. Reverse
  // is not applied.
  std::string Check(std::string_view value) const;
  // Submatches; matched is "found" (or "not found" when Reverse is set). Without an
  // expression: (false, {}).
  std::pair<bool, std::vector<std::string>> FindStringSubmatch(std::string_view value) const;
  std::pair<bool, std::vector<std::vector<std::string>>> FindAllStringSubmatch(
      std::string_view value, int n) const;
};
ORV_RECORD(StringRegexMap, (MatchPattern, "match_rx"), (Reverse, "reverse"));

}  // namespace orv::gatewaylib::apidef
