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

// The answer to a document that names another file for the renderer to read.
inline constexpr std::string_view kIncludeRefused =
    "Blueprint documents may not include other files: remove the include directive";

// The rendered page. A document with a file-reading directive is refused (kInvalidArgument,
// kIncludeRefused) before anything runs. The renderer runs in a fresh, empty folder of its
// own ($TMPDIR or /tmp, then 32 random hexadecimal digits, readable by the server alone),
// which holds only the blueprint's file and the page's; the folder is removed afterwards,
// also when the rendering fails.
Result<std::string> GenerateFromAglio(std::string_view blueprint, const AglioSettings& settings);
// The same with the configured home directory.
Result<std::string> GenerateFromAglio(std::string_view blueprint);

// A new temporary path: $TMPDIR (or /tmp) joined with 32 random hexadecimal digits.
std::string GenFileName();

}  // namespace orv::dashboard::blueprint
