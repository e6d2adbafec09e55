/*
 * Compiles a pattern once and answers match queries from the expression it holds. Init must run
 * before the queries, and again after MatchPattern changes, because they read only matchRegex.
 */
#include "gatewaylib/apidef/string_regex_map.hpp"

#include "gatewaylib/apidef/package_log.hpp"

namespace orv::gatewaylib::apidef {

Status StringRegexMap::Init() {
  auto re = regexp::Compile(MatchPattern);
  if (!re) {
    PackageLog()
        .WithError(re.error().message)
        .WithField("MatchPattern", MatchPattern)
        .Error("Could not compile matchRegex for StringRegexMap");
    // Drops the expression of an earlier Init, so a failed recompile does not go on matching the
    // old pattern.
    matchRegex = regexp::Regexp();
    return std::unexpected(re.error());
  }
  matchRegex = std::move(*re);
  return Ok();
}

std::string StringRegexMap::Check(std::string_view value) const {
  return matchRegex.FindString(value);
}

std::pair<bool, std::vector<std::string>> StringRegexMap::FindStringSubmatch(
    std::string_view value) const {
  // Returns before Reverse is looked at; otherwise an uncompiled pattern with Reverse set would
  // match every value.
  if (!matchRegex.HasExpression()) return {false, {}};
  auto groups = matchRegex.FindStringSubmatch(value);
  // With "^gold$" and Reverse set, "silver" yields no groups and so counts as matched, with an
  // empty list.
  bool matched = Reverse ? groups.empty() : !groups.empty();
  return {matched, std::move(groups)};
}

std::pair<bool, std::vector<std::vector<std::string>>> StringRegexMap::FindAllStringSubmatch(
    std::string_view value, int n) const {
  if (!matchRegex.HasExpression()) return {false, {}};
  auto matches = matchRegex.FindAllStringSubmatch(value, n);
  bool matched = Reverse ? matches.empty() : !matches.empty();
  return {matched, std::move(matches)};
}

}  // namespace orv::gatewaylib::apidef
