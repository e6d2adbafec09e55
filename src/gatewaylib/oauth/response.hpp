#pragma once
// The outcome of one OAuth request as the engine builds it: the answer's parameters, the
// status, whether it is an error (with the RFC 6749 code and description) and whether it is
// rendered as a redirect (parameters in the query, or in the fragment for the implicit flow).
//
//   Response response(config);
//   response.SetError("invalid_request");   // the default description of the code
//   std::string body = OutputBody(response); // {"error":...,"error_description":...}\n
#include <map>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::oauth {

inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kUnauthorizedClient = "unauthorized_client";
inline constexpr std::string_view kAccessDenied = "access_denied";
inline constexpr std::string_view kUnsupportedResponseType = "unsupported_response_type";
inline constexpr std::string_view kInvalidScope = "invalid_scope";
inline constexpr std::string_view kServerError = "server_error";
inline constexpr std::string_view kTemporarilyUnavailable = "temporarily_unavailable";
inline constexpr std::string_view kUnsupportedGrantType = "unsupported_grant_type";
inline constexpr std::string_view kInvalidGrant = "invalid_grant";
inline constexpr std::string_view kInvalidClient = "invalid_client";

// The default description of an error code (the code itself when unknown).
std::string DefaultErrorDescription(std::string_view code);

enum class ResponseType { kData = 0, kRedirect = 1 };

struct Response {
  explicit Response(int error_status_code) : ErrorStatusCode(error_status_code) {}

  ResponseType Type = ResponseType::kData;
  int StatusCode = 200;
  std::string StatusText;
  int ErrorStatusCode = 200;
  std::string URL;
  record::Json Output = record::Json::object();  // keys in byte order
  std::map<std::string, std::string> Headers = {{"Cache-Control", "no-store"}};
  bool IsError = false;
  std::optional<Error> InternalError;  // for the log, never shown to the client
  bool RedirectInFragment = false;

  void SetError(std::string_view id, std::string_view description = {});
  void SetErrorState(std::string_view id, std::string_view description, std::string_view state);
  void SetErrorUri(std::string_view id, std::string_view description, std::string_view uri,
                   std::string_view state);
  void SetRedirect(std::string url);
  void SetRedirectFragment(bool fragment) { RedirectInFragment = fragment; }
  // The redirect target with every output parameter in its query (or fragment), sorted by
  // name; "Not a redirect response" for a data response.
  Result<std::string> GetRedirectUrl() const;
};

// The answer body of the endpoints: the output without an empty "state", with "redirect_to"
// for a redirect response, as one JSON object with sorted keys and "<", ">", "&" unescaped,
// followed by a line feed.
std::string OutputBody(Response& response);

}  // namespace orv::gatewaylib::oauth
