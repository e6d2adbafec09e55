#include "identitybroker/error/handle_error.hpp"

#include "identitybroker/log/broker_log.hpp"

namespace orv::identitybroker::error {

void HandleError(std::string_view tag, std::string_view message, const orv::Error& error,
                 int status, platform::http::Response& w, const platform::http::Request&) {
  // The responder keeps the broker's own logger, taken at start.
  log::Prefixed(log::Own(), tag).WithField("errorMsg", std::string(message)).Error(error.message);
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(record::ToJson(APIErrorMessage{"error", std::string(message)}));
}

}  // namespace orv::identitybroker::error
