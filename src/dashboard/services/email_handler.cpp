/*
 * Keeps one shared e-mail backend in an atomic shared_ptr, so a load that meets a store gets
 * either the old or the new pointer whole.
 */
#include "dashboard/services/email_handler.hpp"

#include <atomic>

namespace orv::dashboard::services {
namespace {

std::atomic<std::shared_ptr<emaildriver::EmailBackend>> email_handler;

}  // namespace

std::shared_ptr<emaildriver::EmailBackend> EmailHandler() { return email_handler.load(); }

void SetEmailHandler(std::shared_ptr<emaildriver::EmailBackend> backend) {
  email_handler.store(std::move(backend));
}

}  // namespace orv::dashboard::services
