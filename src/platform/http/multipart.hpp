#pragma once
// Text fields of a "multipart/form-data" body (file parts are left out).
#include <optional>

#include "platform/http/message.hpp"

namespace orv::platform::http {

// The fields of a multipart form, each with its values in body order; nullopt when the
// request is no multipart form or its body is malformed.
std::optional<Values> MultipartFormValues(const Request& request);

}  // namespace orv::platform::http
