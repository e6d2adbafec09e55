#pragma once
// An orderly stop of the server on SIGTERM or SIGINT, so that what it holds is let go as at any
// other end of Serve (the gateway library's temporary folder is removed, the last sign-in
// records land in the store):
//
//   StopOnSignals stopper([&] { dashboard->Stop(); });  // while the server serves
//
// The first of those signals calls `stop` on the object's own thread; another one while the
// stop runs ends the process at once, with status 128 + its number.
#include <functional>
#include <thread>

namespace orv::dashboard::startup {

class StopOnSignals {
 public:
  explicit StopOnSignals(std::function<void()> stop);
  // Gives both signals back their default action.
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread waiter_;
};

}  // namespace orv::dashboard::startup
