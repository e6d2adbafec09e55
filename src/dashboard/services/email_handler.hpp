#pragma once
// The server's one e-mail backend, chosen at start from the configuration's email_backend
// section and only read afterwards.
//
//   if (auto backend = EmailHandler()) backend->Send(meta, data, "X", "X", org_id, css);
#include <memory>

#include "emaildriver/email_backend.hpp"

namespace orv::dashboard::services {

// Null when no backend could be chosen (a code that names none): sending is then an error
// of the caller's own, never a crash.
std::shared_ptr<emaildriver::EmailBackend> EmailHandler();
void SetEmailHandler(std::shared_ptr<emaildriver::EmailBackend> backend);

}  // namespace orv::dashboard::services
