/*
 * Stores the nonce behind its own mutex and hands out copies. The mutex covers a single read or
 * write, so a send-and-replace sequence needs HoldNonceChain around it.
 */
#include "gatewaylib/config/service_nonce.hpp"

#include <mutex>

namespace orv::gatewaylib::config {
namespace {

std::mutex& NonceMutex() {
  static std::mutex mu;
  return mu;
}
std::string& NonceText() {
  static std::string nonce;
  return nonce;
}

}  // namespace

std::string ServiceNonce() {
  std::lock_guard lock(NonceMutex());
  return NonceText();
}

void SetServiceNonce(std::string nonce) {
  std::lock_guard lock(NonceMutex());
  NonceText() = std::move(nonce);
}

}  // namespace orv::gatewaylib::config
