#pragma once
// A plain HTTP(S) GET with time limits, for callers that only need the status and the body.
#include <chrono>
#include <string>

#include "lib/errors/error.hpp"

namespace orv::platform::httpclient {

struct GetOptions {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{15000};
  long max_redirects = 10;
};

struct GetResponse {
  int status = 0;
  std::string status_text;  // code and reason, as in "404 Not Found"
  std::string body;
};

// Transport failures (no connection, time limit, too many redirects) are errors; any HTTP
// status is a response.
Result<GetResponse> Get(const std::string& url, const GetOptions& options = {});

// The standard reason phrase of a status code ("" when unknown).
std::string_view ReasonPhrase(int status);

}  // namespace orv::platform::httpclient
