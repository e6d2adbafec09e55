#pragma once
// Runs every fuzz input on one long-lived thread with a large stack: nesting limits are sized
// for release builds on 8 MiB stacks, and sanitizer frames are several times larger.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string_view>

namespace orv::fuzz {

class BigStackRunner {
 public:
  using Check = void (*)(std::string_view input);

  explicit BigStackRunner(Check check) : check_(check) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256u << 20);
    pthread_create(&thread_, &attr, &BigStackRunner::Loop, this);
    pthread_attr_destroy(&attr);
  }

  void Run(std::string_view input) {
    std::unique_lock lock(mutex_);
    input_ = input;
    pending_ = true;
    wake_.notify_all();
    wake_.wait(lock, [&] { return !pending_; });
  }

 private:
  static void* Loop(void* self) {
    auto* runner = static_cast<BigStackRunner*>(self);
    std::unique_lock lock(runner->mutex_);
    while (true) {
      runner->wake_.wait(lock, [&] { return runner->pending_; });
      runner->check_(runner->input_);
      runner->pending_ = false;
      runner->wake_.notify_all();
    }
    return nullptr;
  }

  Check check_;
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string_view input_;
  bool pending_ = false;
};

}  // namespace orv::fuzz
