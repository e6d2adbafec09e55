#include "platform/curl/curl_easy.hpp"

#include <mutex>

namespace orv::platform::curl {

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transfer::Transfer(const char* protocols, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds connect_timeout) {
  EnsureCurlInitialised();
  handle_.reset(curl_easy_init());
  CURL* c = handle_.get();
  if (!c) return;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
}

Transfer::Outcome Transfer::Perform() {
  CURLcode rc = curl_easy_perform(handle_.get());
  if (rc == CURLE_OK) return {};
  return {.error = error_[0] ? error_ : curl_easy_strerror(rc),
          .timed_out = rc == CURLE_OPERATION_TIMEDOUT};
}

}  // namespace orv::platform::curl
