/*
 * Maps a numeric rule status to its display text through a table indexed by the status. A number
 * outside the table is logged and answered with the "not allowed" text, so an unknown status reads
 * as a refusal.
 */
#include "gatewaylib/apispec/url_status.hpp"

#include <array>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apispec {

std::string_view URLStatusText(int status) {
  // Position is the status number, so entries must stay in step with it. Slot 0 is only filler: 21
  // entries serve statuses 1 to 20, and the check below turns 0 away.
  static constexpr std::array<std::string_view, 21> kTexts = {
      "",
      status::kStatusOkAndIgnore,
      status::kStatusOk,
      status::kEndPointNotAllowed,
      status::kStatusCached,
      status::kStatusTransform,
      "Transformed path with JQ",
      status::kStatusHeaderInjected,
      "Header injected on response",
      "Transformed response",
      "Transformed response with JQ",
      "Hard Timeout enforced on path",
      "Circuit breaker enforced",
      "URL Rewritten",
      "Virtual Endpoint",
      "Request Size Limited",
      status::kStatusMethodTransformed,
      "Request Tracked",
      "Request Not Tracked",
      "Validate JSON",
      "Internal path",
  };
  if (status < 1 || status > 20) {
    log::Get().Error("URL Status was not one of Ignored, Blacklist or WhiteList! Blocking.");
    return status::kEndPointNotAllowed;
  }
  return kTexts[static_cast<std::size_t>(status)];
}

}  // namespace orv::gatewaylib::apispec
