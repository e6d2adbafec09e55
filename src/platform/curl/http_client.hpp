#pragma once
// Outgoing HTTP(S) requests through libcurl, each with a time limit.
//
//   HttpRequest req{.method = "POST", .url = url, .body = FormEncode({{"a", "1"}})};
//   req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
//   auto resp = Perform(req);   // Result<HttpResponse>: any status is a response
//
// Only a failure to get an answer at all (refused, timed out, TLS failure) is an error.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::curl {

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // HTTP basic authentication when `basic_user` is not empty.
  std::string basic_user;
  std::string basic_password;
  std::chrono::milliseconds timeout{30000};          // the whole exchange
  std::chrono::milliseconds connect_timeout{10000};  // reaching the server
};

struct HttpResponse {
  long status = 0;
  std::vector<Header> headers;  // as received, names as the server wrote them
  std::string body;
};

Result<HttpResponse> Perform(const HttpRequest& request);

// application/x-www-form-urlencoded text of the fields, in the order given.
std::string FormEncode(const std::vector<Header>& fields);

// Prepares libcurl for use from several threads; called by Perform and SendMail themselves.
void EnsureCurlInitialised();

}  // namespace orv::platform::curl
