#include "cli/start.hpp"

#include <cstdio>

namespace orv::cli {
int Start(int, char**) {
  std::puts("");
  return 0;
}
}  // namespace orv::cli
