/*
 * Compiles patterns with RE2's error logging off; a pattern RE2 refuses gives null, which callers
 * must check before matching.
 */
#include "jsonschema/regex.hpp"

namespace orv::jsonschema {

const RE2::Options& QuietOptions() {
  static const RE2::Options options = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }();
  return options;
}

std::shared_ptr<const RE2> CompileRegex(std::string_view pattern) {
  auto rx = std::make_shared<const RE2>(pattern, QuietOptions());
  if (!rx->ok()) return nullptr;
  return rx;
}

}  // namespace orv::jsonschema
