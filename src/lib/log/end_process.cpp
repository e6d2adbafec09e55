/*
 * Flushes the open C output streams, then exits without cleanup.
 */
#include "lib/log/end_process.hpp"

#include <cstdio>

namespace orv::log {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace orv::log
