/*
 * Makes OpenSSL library contexts on first use and hands the same one back for the same slot, with
 * one mutex over both tables.
 */
#include "platform/http/tls/tls_library.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <array>
#include <mutex>

namespace orv::platform::http::detail {

OSSL_LIB_CTX* TlsLibrary(std::size_t loop) {
  const std::size_t index = loop % kTlsLibraries;
  if (index == 0) return nullptr;
  static std::mutex mu;
  static std::array<OSSL_LIB_CTX*, kTlsLibraries> made{};
  static std::array<bool, kTlsLibraries> tried{};
  std::lock_guard lock(mu);
  if (!tried[index]) {
    // Marked before the attempt, so a failure is final: later calls for this slot get null without
    // another try.
    tried[index] = true;
    OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
    if (library != nullptr && OSSL_PROVIDER_load(library, "default") == nullptr) {
      OSSL_LIB_CTX_free(library);
      library = nullptr;
    }
    ERR_clear_error();
    made[index] = library;  // kept: contexts made in it may live until the process ends
  }
  return made[index];
}

}  // namespace orv::platform::http::detail
