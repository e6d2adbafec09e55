/*
 * Adds to the calling thread's own nice value, capped at 19.
 */
#include "platform/process/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::platform::process {

bool LowerThisThreadsPriority(int steps) {
  const id_t thread = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno marks a failure.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, thread);
  if (now == -1 && errno != 0) return false;
  return setpriority(PRIO_PROCESS, thread, std::min(19, now + steps)) == 0;
}

}  // namespace orv::platform::process
