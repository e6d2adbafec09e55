#pragma once
// Shared libcurl helpers of this folder (not for use outside it).
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace orv::platform::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

inline void Append(Slist& list, const char* item) {
  list.reset(curl_slist_append(list.release(), item));
}

// Prepares libcurl for use from several threads; every Transfer calls it.
void EnsureCurlInitialised();

// One transfer's handle with what every transfer of ours sets: no signals, only the given
// protocols (a comma-separated list as libcurl takes it), both time limits and an error
// buffer for the reason of a failure.
class Transfer {
 public:
  Transfer(const char* protocols, std::chrono::milliseconds timeout,
           std::chrono::milliseconds connect_timeout);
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

 private:
  EasyHandle handle_;
  char error_[CURL_ERROR_SIZE] = {0};
};

}  // namespace orv::platform::curl
