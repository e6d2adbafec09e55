#include "platform/ldap/background_close.hpp"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orv::platform::ldap {
namespace {

class Closer {
 public:
  ~Closer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Add(std::unique_ptr<Connection> connection) {
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      waiting_.push_back(std::move(connection));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    // libldap writes the unbind with write(2): a directory that has gone away would raise
    // SIGPIPE, which this thread keeps blocked for its whole life (the write fails with EPIPE
    // instead). Such a signal stays pending on this thread alone, where it can do nothing,
    // and goes with the thread: it is not taken back after each batch (a system call each).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, nothing left
      auto batch = std::exchange(waiting_, {});
      lock.unlock();
      for (auto& connection : batch) connection->Close();
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Connection>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

Closer& TheCloser() {
  static Closer closer;
  return closer;
}

}  // namespace

void CloseInBackground(std::unique_ptr<Connection> connection) {
  if (connection) TheCloser().Add(std::move(connection));
}

}  // namespace orv::platform::ldap
