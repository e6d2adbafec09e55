#pragma once
// A thread that does background work the process's other threads should not wait behind: on
// Linux each thread has a nice value of its own.
namespace orv::platform::process {

// Raises the calling thread's nice value by `steps` (at most to 19), so that the scheduler
// gives its CPU time to the process's other threads first when they want it. Lowering it back
// takes a privilege, so a thread only ever does this for good. False when the system refuses.
bool LowerThisThreadsPriority(int steps);

}  // namespace orv::platform::process
