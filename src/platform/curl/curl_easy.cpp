/*
 * Readies a libcurl easy handle and turns a result code into an outcome. Start comes before
 * Perform or a multi handle's run, whose code goes to OutcomeOf. libcurl writes its failure text
 * into error_, so the object must stay in place while the handle is in use.
 */
#include "platform/curl/curl_easy.hpp"

namespace orv::platform::curl {

Transfer::Transfer(const char* protocols, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds connect_timeout) {
  Start(protocols, timeout, connect_timeout);
}

void Transfer::Start(const char* protocols, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds connect_timeout, EasyHandle reused) {
  error_[0] = 0;
  if (reused) {
    // The reset also drops the pointer to the previous transfer's error buffer, which is set anew
    // below.
    Curl().easy_reset(reused.get());
    handle_ = std::move(reused);
  } else {
    handle_.reset(Curl().easy_init());
  }
  CURL* c = handle_.get();
  // Without a handle, Perform still yields a failed outcome.
  if (!c) return;
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
  Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
}

Transfer::Outcome Transfer::Perform() { return OutcomeOf(Curl().easy_perform(handle_.get())); }

Transfer::Outcome Transfer::OutcomeOf(CURLcode rc) const {
  if (rc == CURLE_OK) return {};
  return {.error = error_[0] ? error_ : Curl().easy_strerror(rc),
          .timed_out = rc == CURLE_OPERATION_TIMEDOUT};
}

}  // namespace orv::platform::curl
