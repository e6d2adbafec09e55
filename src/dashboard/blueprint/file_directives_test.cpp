#include "dashboard/blueprint/file_directives.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::dashboard::blueprint {
namespace {

TEST(FileDirectives, FoundInEverySpelling) {
  struct Case {
    std::string blueprint;
    std::optional<std::string> directive;
  } cases[] = {
      {"# API\n<!-- include(../proc/self/cwd/orv_analytics.conf) -->\n",
       "<!-- include(../proc/self/cwd/orv_analytics.conf) -->"},
      {"    <!-- INCLUDE(/etc/passwd) -->", "<!-- INCLUDE(/etc/passwd) -->"},
      {"<!--include (x)-->", "<!--include (x)-->"},
      {"<!--\tInClUdE\t(x) -->", "<!--\tInClUdE\t(x) -->"},
      {"text <!-- include(a) --> <!-- include(b) -->", "<!-- include(a) -->"},
      // Unclosed: up to the end of the line, or of the text.
      {"<!-- include(x)\nmore", "<!-- include(x)"},
      {"<!-- include(x", "<!-- include(x"},
      // A plain comment first does not hide a directive after it.
      {"<!-- note --><!-- include(x) -->", "<!-- include(x) -->"},
      {"<!--<!-- include(x) -->", "<!-- include(x) -->"},
      // Not directives.
      {"# API\n## Orders [/orders]\n", std::nullopt},
      {"<!-- includes are not used here -->", std::nullopt},
      {"<!-- see include(x) -->", std::nullopt},
      {"include(x)", std::nullopt},
      {"<!-- include", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = FindFileDirective(c.blueprint);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.directive)
        << c.blueprint;
  }
}

}  // namespace
}  // namespace orv::dashboard::blueprint
