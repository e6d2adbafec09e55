#pragma once
// Shared libcurl helpers of this folder (not for use outside it).
#include <chrono>
#include <memory>
#include <string>

#include "platform/curl/curl_library.hpp"

namespace orv::platform::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

inline void Append(Slist& list, const char* item) {
  list.reset(Curl().slist_append(list.release(), item));
}

// One transfer's handle with what every transfer of ours sets: no signals, only the given
// protocols (a comma-separated list as libcurl takes it), both time limits and an error
// buffer for the reason of a failure.
class Transfer {
 public:
  Transfer(const char* protocols, std::chrono::milliseconds timeout,
           std::chrono::milliseconds connect_timeout);
  Transfer() = default;  // no handle until Start
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Null when libcurl could not make a handle.
  CURL* get() const { return handle_.get(); }
  struct Outcome {
    std::string error;  // libcurl's reason, empty on success
    bool timed_out = false;
    bool after_status = false;  // the status line had arrived (set by the caller)
  };
  // Runs the transfer.
  Outcome Perform();
  // Makes the handle with those settings: `reused`, reset to libcurl's defaults, when given
  // (it keeps its buffers), else a new one.
  void Start(const char* protocols, std::chrono::milliseconds timeout,
             std::chrono::milliseconds connect_timeout, EasyHandle reused = {});
  // Gives the handle up (for another transfer to Start with).
  EasyHandle Release() { return std::move(handle_); }
  // The outcome of a transfer that ended with `rc` (run by Perform or by a multi handle).
  Outcome OutcomeOf(CURLcode rc) const;

 private:
  EasyHandle handle_;
  char error_[CURL_ERROR_SIZE] = {0};
};

}  // namespace orv::platform::curl
