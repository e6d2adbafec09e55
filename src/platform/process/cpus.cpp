/*
 * Counts the CPUs in the calling thread's affinity mask, or the hardware's when that cannot be
 * read.
 */
#include "platform/process/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orv::platform::process {

std::size_t UsableCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace orv::platform::process
