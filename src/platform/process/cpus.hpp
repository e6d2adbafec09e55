#pragma once
// The CPUs this process may run on: its affinity mask (which `taskset`, a container's CPU set
// or a service manager narrows), not the machine's count that std::thread::hardware_concurrency
// gives. At least 1.
#include <cstddef>

namespace orv::platform::process {

std::size_t UsableCpus();

}  // namespace orv::platform::process
