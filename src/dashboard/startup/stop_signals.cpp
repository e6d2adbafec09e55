#include "dashboard/startup/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orv::dashboard::startup {
namespace {

// Written by the handler, which may do no more than this: the write end of the pipe the waiter
// reads, and whether a stop was asked for already.
std::atomic<int> signal_pipe{-1};
std::atomic<bool> stop_asked{false};

extern "C" void OnStopSignal(int signo) {
  if (stop_asked.exchange(true)) ::_exit(128 + signo);
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  if (int fd = signal_pipe.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

StopOnSignals::StopOnSignals(std::function<void()> stop) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;  // no orderly stop: the signals keep killing
  stop_asked = false;
  signal_pipe = pipe_[1];
  waiter_ = std::thread([read_end = pipe_[0], stop = std::move(stop)] {
    char byte = 0;
    ssize_t n;
    while ((n = ::read(read_end, &byte, 1)) < 0 && errno == EINTR) {
    }
    // A zero byte is the destructor's: the server stopped by itself.
    if (n == 1 && byte != 0) stop();
  });
  SetAction(OnStopSignal);
}

StopOnSignals::~StopOnSignals() {
  if (!waiter_.joinable()) return;
  SetAction(SIG_DFL);
  signal_pipe = -1;
  const char wake = 0;
  (void)!::write(pipe_[1], &wake, 1);
  waiter_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

}  // namespace orv::dashboard::startup
