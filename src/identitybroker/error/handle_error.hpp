#pragma once
// The broker's JSON error reply for a failed sign-in step.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::error {

struct APIErrorMessage {
  std::string Status;
  std::string Error;
};
ORV_RECORD(APIErrorMessage, (Status, "Status"), (Error, "Error"));

// The shape of an error handler handed to providers: tag, message, error, status, answer,
// request.
using ErrorHandler = void (*)(std::string_view tag, std::string_view message,
                              const orv::Error& error, int status, platform::http::Response& w,
                              const platform::http::Request& r);

// Logs the error (prefix = tag, "errorMsg" = message) and answers `status` with
// {"Status":"error","Error":message}.
void HandleError(std::string_view tag, std::string_view message, const orv::Error& error,
                 int status, platform::http::Response& w, const platform::http::Request& r);

}  // namespace orv::identitybroker::error
