/*
 * Sets SIGPIPE to ignored for the whole process through sigaction, with an empty mask.
 */
#include "platform/process/broken_pipes.hpp"

#include <signal.h>

namespace orv::platform::process {

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace orv::platform::process
