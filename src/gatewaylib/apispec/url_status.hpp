#pragma once
// The features a compiled path rule can carry, and the request status texts matching answers
// with.
#include <string_view>

namespace orv::gatewaylib::apispec {

enum class URLStatus : int {
  kIgnored = 1,
  kWhiteList = 2,
  kBlackList = 3,
  kCached = 4,
  kTransformed = 5,
  kTransformedJQ = 6,
  kHeaderInjected = 7,
  kHeaderInjectedResponse = 8,
  kTransformedResponse = 9,
  kTransformedJQResponse = 10,
  kHardTimeout = 11,
  kCircuitBreaker = 12,
  kURLRewrite = 13,
  kVirtualPath = 14,
  kRequestSizeLimit = 15,
  kMethodTransformed = 16,
  kRequestTracked = 17,
  kRequestNotTracked = 18,
  kValidateJSONRequest = 19,
  kInternal = 20,
};

// The request status texts.
namespace status {
inline constexpr std::string_view kVersionNotFound = "Version information not found";
inline constexpr std::string_view kVersionDoesNotExist = "This API version does not seem to exist";
inline constexpr std::string_view kVersionWhiteListStatusNotFound =
    "WhiteListStatus for path not found";
inline constexpr std::string_view kVersionExpired =
    "Api Version has expired, please check documentation or contact administrator";
inline constexpr std::string_view kEndPointNotAllowed = "Requested endpoint is forbidden";
inline constexpr std::string_view kStatusOkAndIgnore = "Everything OK, passing and not filtering";
inline constexpr std::string_view kStatusOk = "Everything OK, passing";
inline constexpr std::string_view kStatusRedirectFlowByReply =
    "Exceptional action requested, redirecting flow!";
inline constexpr std::string_view kStatusCached = "Cached path";
inline constexpr std::string_view kStatusTransform = "Transformed path";
inline constexpr std::string_view kStatusHeaderInjected = "Header injected";
inline constexpr std::string_view kStatusMethodTransformed = "Method Transformed";
}  // namespace status

// The status text of a feature; any other number is logged and gives
// "Requested endpoint is forbidden".
std::string_view URLStatusText(int status);
inline std::string_view URLStatusText(URLStatus status) {
  return URLStatusText(static_cast<int>(status));
}

}  // namespace orv::gatewaylib::apispec
