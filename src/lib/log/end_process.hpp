#pragma once
// The one way the server ends itself on a fatal fault, from whichever thread finds it.
#include <cstdlib>

namespace orv::log {

// Ends the process with `status` at once: the standard streams are flushed, but no exit
// handler or static destructor runs, since other threads may still be using the objects they
// would destroy (a worker still serving, an emitter still posting).
[[noreturn]] void EndProcess(int status);

}  // namespace orv::log
