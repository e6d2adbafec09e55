#pragma once
// API Blueprint documents rendered to HTML pages by the outside command "aglio" with the
// portal's template "portal/jade/api_blueprint.jade" under the home directory.
#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::blueprint {

struct AglioSettings {
  std::string home_dir;                          // where portal/jade/ is
  std::string command = "aglio";                 // looked up on the search path
  std::chrono::milliseconds time_limit{60'000};  // then the command is killed
};

// The rendered page. The blueprint goes to a fresh temporary file and the page comes back
// through another; both are removed afterwards, also when the rendering fails.
Result<std::string> GenerateFromAglio(std::string_view blueprint, const AglioSettings& settings);
// The same with the configured home directory.
Result<std::string> GenerateFromAglio(std::string_view blueprint);

// A new temporary file path: $TMPDIR (or /tmp) joined with 32 random hexadecimal digits.
std::string GenFileName();

}  // namespace orv::dashboard::blueprint
